// Newline-delimited JSON requests from clients on a loopback TCP port.
#pragma once

#include "request_limits.h"

struct KuShell;

struct TcpOptions {
  int port = 0;
  int threads = 4;           // requests answered at once
  int maxClients = 32;       // connections held at once; more are refused at once
  long maxRequests = 10000;  // replies before the server stops
  long maxSeconds = 60;      // the server stops after this, whatever clients do
  long idleSeconds = 30;     // a connection must bring a whole request within this
  long sendSeconds = 10;     // a reply must be taken by its client within this
  RequestLimits limits;
};

// Serves until the request count or the time is spent; 0 on a clean stop,
// 1 when the port cannot be opened.
int serveTcp(KuShell* shell, const TcpOptions& options);
