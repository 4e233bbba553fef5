// The HTTP server of the web layer, over the packaged HTTP library. One
// server per process; its state is the one record below.
#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorn/web.h"

namespace {

constexpr std::chrono::seconds kHeartbeat{1};  // a comment line keeps idle streams open
constexpr time_t kReadTimeoutSec = 5;
constexpr time_t kWriteTimeoutSec = 3;  // a client stuck this long is dropped
constexpr time_t kKeepAliveSec = 2;
constexpr size_t kSpareWorkers = 4;  // for pages and API calls beside the streams
// Kernel send buffer of every connection (accepted sockets inherit it from
// the listening one). Fixed rather than auto-tuned up to megabytes, so a
// client that stops reading holds little memory and its queue starts
// dropping soon.
constexpr int kSendBuffer = 256 * 1024;
constexpr const char* kTokenCookie = "vorn_token";

// One push client: the events waiting for it. The publisher holds `mutex`
// only to append; the client's worker only to take the whole queue.
struct Client {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<const std::string>> queue;
  bool closing = false;
};

struct WebState {
  std::mutex mutex;  // guards running, clients
  bool running = false;
  vorn_web_config config;
  std::string token;
  uint16_t port = 0;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  std::vector<std::shared_ptr<Client>> clients;
  std::atomic<uint64_t> accepted{0}, refused{0}, queued{0}, dropped{0}, sent{0};
  std::atomic<size_t> client_count{0};
};

WebState& state() {
  static WebState s;
  return s;
}

struct Reason {
  int status;
  const char* text;
};
constexpr Reason kReasons[] = {{400, "Bad Request"},
                               {403, "Forbidden"},
                               {404, "Not Found"},
                               {405, "Method Not Allowed"},
                               {408, "Request Timeout"},
                               {413, "Payload Too Large"},
                               {414, "URI Too Long"},
                               {416, "Range Not Satisfiable"},
                               {417, "Expectation Failed"},
                               {431, "Request Header Fields Too Large"},
                               {500, "Internal Server Error"},
                               {503, "Service Unavailable"}};

const char* reason_of(int status) {
  for (const Reason& r : kReasons)
    if (r.status == status) return r.text;
  return "Error";
}

void fail(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::to_string(status) + " " + std::string(text) + "\n", "text/plain; charset=utf-8");
}

std::string make_token() {
  unsigned char bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string supplied_token(const httplib::Request& req) {
  if (req.has_param("token")) return req.get_param_value("token");
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
  return vorn_web_cookie(req.get_header_value("Cookie"), kTokenCookie);
}

// Who may ask: a loopback bind answers only requests naming a loopback host
// (a web page elsewhere cannot reach it through a rebound name), a token,
// when set, must come with every request, and a request that changes
// something must come from our own page.
bool admitted(const httplib::Request& req, httplib::Response& res) {
  WebState& s = state();
  if (s.token.empty() && !vorn_web_host_is_loopback(req.get_header_value("Host"))) {
    fail(res, 403, "Forbidden: unknown host");
    return false;
  }
  if (!s.token.empty()) {
    if (!same_secret(supplied_token(req), s.token)) {
      fail(res, 403, "Forbidden: open the URL with the token printed at start");
      return false;
    }
    if (req.has_param("token"))
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict");
  }
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
      req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
    fail(res, 403, "Forbidden: cross-origin request");
    return false;
  }
  return true;
}

void remove_client(const std::shared_ptr<Client>& client) {
  WebState& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = std::find(s.clients.begin(), s.clients.end(), client);
  if (it == s.clients.end()) return;
  s.clients.erase(it);
  s.client_count.store(s.clients.size());
}

// Hands the worker everything queued, or nothing after a heartbeat period.
// False once the client is to be closed and has been sent what was queued
// before, so the last events published before a stop still arrive.
bool take_events(Client& client, std::deque<std::shared_ptr<const std::string>>& batch) {
  std::unique_lock lock(client.mutex);
  client.wake.wait_for(lock, kHeartbeat, [&] { return client.closing || !client.queue.empty(); });
  if (client.queue.empty()) return !client.closing;
  batch.swap(client.queue);
  return true;
}

void open_stream(httplib::Response& res) {
  WebState& s = state();
  auto client = std::make_shared<Client>();
  // A browser that loses the stream comes back after half a second.
  static const auto kRetry = std::make_shared<const std::string>("retry: 500\n\n");
  client->queue.push_back(kRetry);
  {
    std::lock_guard lock(s.mutex);
    if (!s.running || s.clients.size() >= s.config.max_clients) {
      s.refused.fetch_add(1);
      fail(res, 503, "Service Unavailable: too many viewers");
      return;
    }
    s.clients.push_back(client);
    s.client_count.store(s.clients.size());
    s.accepted.fetch_add(1);
  }
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [client](size_t, httplib::DataSink& sink) {
        std::deque<std::shared_ptr<const std::string>> batch;
        if (!take_events(*client, batch)) return false;
        if (batch.empty()) return sink.write(":\n\n", 3);
        for (const auto& event : batch) {
          if (!sink.write(event->data(), event->size())) return false;
          state().sent.fetch_add(1);
        }
        return true;
      },
      [client](bool) { remove_client(client); });
}

const vorn_web_asset* find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const vorn_web_asset& a : state().config.assets)
    if (a.path == path) return &a;
  return nullptr;
}

const vorn_web_route* find_route(std::string_view path, std::string_view method, bool& path_known) {
  path_known = false;
  for (const vorn_web_route& r : state().config.routes) {
    if (r.path != path) continue;
    path_known = true;
    if (r.method == method || (method == "HEAD" && r.method == "GET")) return &r;
  }
  return nullptr;
}

void run_route(const vorn_web_route& route, const httplib::Request& req, httplib::Response& res) {
  vorn_web_request request{req.method, req.path, {}, req.body};
  for (const auto& [key, value] : req.params) request.params.emplace_back(key, value);
  const vorn_web_reply reply = route.handler(request);
  res.status = reply.status;
  res.set_content(reply.body, reply.type);
}

// Everything but bodies of POST requests is answered here, before the
// library's own routing: exact paths only.
httplib::Server::HandlerResponse answer(const httplib::Request& req, httplib::Response& res) {
  if (!admitted(req, res)) return httplib::Server::HandlerResponse::Handled;
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;  // body read first
  bool path_known = false;
  if (const vorn_web_route* route = find_route(req.path, req.method, path_known)) {
    run_route(*route, req, res);
  } else if (req.path == state().config.events_path) {
    if (req.method == "GET")
      open_stream(res);
    else
      fail(res, 405, "Method Not Allowed");
  } else if (const vorn_web_asset* asset = get ? find_asset(req.path) : nullptr) {
    res.set_content(reinterpret_cast<const char*>(asset->data.data()), asset->data.size(), std::string(asset->type));
  } else if (path_known || (!get && find_asset(req.path) != nullptr)) {
    fail(res, 405, "Method Not Allowed");
  } else {
    fail(res, 404, "Not Found");
  }
  return httplib::Server::HandlerResponse::Handled;
}

void answer_post(const httplib::Request& req, httplib::Response& res) {
  bool path_known = false;
  if (const vorn_web_route* route = find_route(req.path, req.method, path_known)) {
    run_route(*route, req, res);
  } else {
    const int status = path_known || find_asset(req.path) != nullptr ? 405 : 404;
    fail(res, status, reason_of(status));
  }
}

void configure(httplib::Server& server, const vorn_web_config& config) {
  const size_t workers = config.max_clients + kSpareWorkers;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_payload_max_length(config.max_body);
  server.set_read_timeout(kReadTimeoutSec, 0);
  server.set_write_timeout(kWriteTimeoutSec, 0);
  server.set_keep_alive_timeout(kKeepAliveSec);
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"},
                              {"X-Frame-Options", "DENY"},
                              {"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                               "frame-ancestors 'none'"}});
  server.set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  });
  server.set_pre_routing_handler(answer);
  server.Post(".*", answer_post);
  // Errors found by the library itself (bad request line, 413, 414, ...) get
  // the same short text body as ours.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) fail(res, res.status, reason_of(res.status));
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    fail(res, 500, "Internal Server Error");
  });
}

std::string host_for_url(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

int32_t vorn_web_start(const vorn_web_config& config) {
  WebState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.running || config.max_clients == 0 || config.queue_events == 0) return -1;
  s.config = config;
  s.token = config.token;
  if (s.token.empty() && !vorn_web_is_loopback(config.address)) s.token = make_token();
  if (s.token.empty() && !vorn_web_is_loopback(config.address)) return -1;
  s.server = std::make_unique<httplib::Server>();
  configure(*s.server, s.config);
  int port = config.port;
  if (port == 0) {
    port = s.server->bind_to_any_port(config.address);
    if (port <= 0) port = 0;
  } else if (!s.server->bind_to_port(config.address, port)) {
    port = 0;
  }
  if (port == 0) {
    s.server.reset();
    return -2;
  }
  s.port = static_cast<uint16_t>(port);
  s.accepted = s.refused = s.queued = s.dropped = s.sent = 0;
  s.running = true;
  s.listener_done = false;
  s.listener = std::thread([server = s.server.get()] {
    server->listen_after_bind();
    state().listener_done = true;
  });
  // A stop before the accept loop runs would be missed by the library and
  // leave the loop running for ever.
  while (!s.server->is_running() && !s.listener_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::fprintf(stderr, "%s: serving on %s\n", config.program.c_str(), vorn_web_url().c_str());
  if (!s.token.empty())
    std::fprintf(stderr, "%s: every request needs the token above (open that URL once)\n", config.program.c_str());
  return 0;
}

int32_t vorn_web_stop() {
  WebState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) return -1;
    s.running = false;
    for (const auto& client : s.clients) {
      std::lock_guard client_lock(client->mutex);
      client->closing = true;
      client->wake.notify_all();
    }
  }
  // Streams end once they have sent what was queued (a stuck one when its
  // write times out); the library's stop would cut them off before that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWriteTimeoutSec + 1);
  while (s.client_count.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.server->stop();
  s.listener.join();
  std::lock_guard lock(s.mutex);
  s.server.reset();
  s.clients.clear();
  s.client_count.store(0);
  return 0;
}

bool vorn_web_running() {
  std::lock_guard lock(state().mutex);
  return state().running;
}

uint16_t vorn_web_port() { return state().port; }

std::string vorn_web_url() {
  const WebState& s = state();
  std::string url = "http://" + host_for_url(s.config.address) + ":" + std::to_string(s.port) + "/";
  if (!s.token.empty()) url += "?token=" + s.token;
  return url;
}

void vorn_web_publish(std::string_view event, std::string_view data) {
  WebState& s = state();
  if (s.client_count.load() == 0) return;
  auto text = std::make_shared<std::string>();
  text->reserve(event.size() + data.size() + 16);
  *text += "event: ";
  *text += event;
  *text += '\n';
  for (;;) {
    const size_t end = data.find('\n');
    *text += "data: ";
    *text += data.substr(0, end);
    *text += '\n';
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  *text += '\n';
  std::shared_ptr<const std::string> shared = std::move(text);
  std::lock_guard lock(s.mutex);
  for (const auto& client : s.clients) {
    std::lock_guard client_lock(client->mutex);
    if (client->queue.size() >= s.config.queue_events) {
      client->queue.pop_front();
      s.dropped.fetch_add(1);
    }
    client->queue.push_back(shared);
    s.queued.fetch_add(1);
    client->wake.notify_one();
  }
}

vorn_web_stats vorn_web_statistics() {
  const WebState& s = state();
  return {s.client_count.load(), s.accepted.load(), s.refused.load(), s.queued.load(), s.dropped.load(), s.sent.load()};
}
