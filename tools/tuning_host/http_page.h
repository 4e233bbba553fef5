// The tuning page: the embedded page and one route that hands a request text
// to the shell through the same bounded path as the TCP transport.
#pragma once

#include <cstdint>
#include <string>

#include "request_limits.h"

struct KuShell;

struct HttpOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  bool requireToken = false;  // also on a loopback address
  RequestLimits limits;
};

// Starts serving on the web layer's threads and prints the address to open
// (with its token when one is needed). 0 on success, 1 when it cannot start.
int startTuningPage(KuShell* shell, const HttpOptions& options);
void stopTuningPage();
