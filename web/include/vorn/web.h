// Small web layer shared by the programs that serve a page: one HTTP server
// per process with embedded assets, a few exact-path routes, server push
// (Server-Sent Events) with a bounded queue per client, an access token for
// non-loopback binds and request size limits.
//
// Threading: the server answers on its own threads. vorn_web_publish() may
// be called from any thread; it never waits on a client: a client whose
// queue is full loses its oldest events, and a client that stops reading is
// disconnected once a write has been stuck for the write timeout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One file embedded at build time (see vorn_web_embed() in web/cmake/).
struct vorn_web_asset {
  std::string_view path;  // URL path, "/index.html"
  std::string_view type;  // Content-Type
  std::span<const unsigned char> data;
};

struct vorn_web_request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;  // decoded query parameters
  std::string body;
};

struct vorn_web_reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
};

using vorn_web_handler = std::function<vorn_web_reply(const vorn_web_request&)>;

struct vorn_web_route {
  std::string method;  // "GET" or "POST"
  std::string path;    // exact path, "/api/state"
  vorn_web_handler handler;
};

struct vorn_web_config {
  std::string program = "web";  // prefix of the lines printed at start
  std::string address = "127.0.0.1";
  uint16_t port = 0;                       // 0: any free port (vorn_web_port() tells which)
  std::span<const vorn_web_asset> assets;  // "/" serves "/index.html"
  std::vector<vorn_web_route> routes;
  std::string events_path = "/events";  // the server-push stream
  std::size_t max_clients = 4;          // push clients at once; more get 503
  std::size_t queue_events = 64;        // waiting events per client
  std::size_t max_body = 64 * 1024;     // request body limit (413 beyond)
  // Required on every request when not empty. Left empty on a loopback bind,
  // one is generated for any other address.
  std::string token;
};

struct vorn_web_stats {
  uint64_t clients;   // push clients connected now
  uint64_t accepted;  // push clients accepted so far
  uint64_t refused;   // push clients refused by the limit
  uint64_t queued;    // events put into client queues
  uint64_t dropped;   // events dropped from full queues
  uint64_t sent;      // events written to clients
};

// Binds and starts serving, then prints the URL to standard error (with the
// token when one is needed). Returns 0, -1 already running or bad config,
// -2 the address cannot be bound.
int32_t vorn_web_start(const vorn_web_config& config);
// Sends every client what is queued for it, disconnects it and stops the
// server threads. Returns 0, or -1 when not running.
int32_t vorn_web_stop();
bool vorn_web_running();
uint16_t vorn_web_port();
// The URL to open, with "?token=..." when a token is required.
std::string vorn_web_url();
// Queues one event for every push client. `data` may hold several lines.
void vorn_web_publish(std::string_view event, std::string_view data);
vorn_web_stats vorn_web_statistics();

// Parsing helpers, also used by the programs' option parsers.
// "[ADDR:]PORT" with ADDR an IPv4 address, "localhost" or "[IPv6]" and PORT
// 0..65535 (0: any free port); the address defaults to 127.0.0.1. Returns
// false on bad text.
bool vorn_web_parse_listen(std::string_view text, std::string& address, uint16_t& port);
bool vorn_web_is_loopback(std::string_view address);
// The value of cookie `name` in a Cookie header, empty when absent.
std::string vorn_web_cookie(std::string_view header, std::string_view name);
// Host header (with or without port) naming this machine's loopback.
bool vorn_web_host_is_loopback(std::string_view host);
