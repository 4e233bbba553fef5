// The web layer's server over loopback: pages, routes, limits, errors, the
// token, and server push with its client limit and bounded queues.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vorn/web.h"

std::span<const vorn_web_asset> web_fixture_assets();

namespace {

using namespace std::chrono_literals;

// max_body of 1024 is what turns the 2000-byte POST below into a 413. The GET route writes each
// decoded query parameter as "k=v;", so "a=1&b=x%20y" comes back as "a=1;b=x y;". The POST route
// echoes the body with status 201.
vorn_web_config fixture_config() {
  vorn_web_config config;
  config.program = "test_web";
  config.assets = web_fixture_assets();
  config.max_body = 1024;
  config.routes.push_back({"GET", "/api/echo", [](const vorn_web_request& r) {
                             std::string text;
                             for (const auto& [k, v] : r.params) text += k + "=" + v + ";";
                             return vorn_web_reply{200, "text/plain", text};
                           }});
  config.routes.push_back({"POST", "/api/echo", [](const vorn_web_request& r) {
                             return vorn_web_reply{201, "text/plain", r.body};
                           }});
  return config;
}

// started is true only when vorn_web_start returns 0. The destructor stops the server, so the next
// test can start its own.
struct Server {
  explicit Server(const vorn_web_config& config) { started = vorn_web_start(config) == 0; }
  ~Server() { vorn_web_stop(); }
  bool started = false;
};

// The socket is connected to the loopback address at the port the running server reports, and it
// returns -1 if connecting fails. The 5 s receive timeout makes a blocked read give up, which ends
// the read loop in raw_exchange.
int connect_raw() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(vorn_web_port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends raw bytes and returns the whole answer (the server closes, or 5 s pass).
// The write side stays open: the library does not answer a half-closed peer.
std::string raw_exchange(const std::string& request) {
  const int fd = connect_raw();
  // Returning text instead of failing lets the caller's status-line comparison report the case as
  // a mismatch.
  if (fd < 0) return "connect failed";
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  return answer;
}

// The 5 s read timeout keeps a hung request from stalling the whole test.
httplib::Client client() {
  httplib::Client c("127.0.0.1", vorn_web_port());
  c.set_read_timeout(5, 0);
  return c;
}

// pred is polled every 10 ms. The result is false once limit has passed, so callers wrap it in
// ASSERT_TRUE or EXPECT_TRUE.
template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The fixture assets are searched by exact path. An unknown path yields an empty string.
std::string asset_text(std::string_view path) {
  for (const vorn_web_asset& a : web_fixture_assets())
    if (a.path == path) return std::string(reinterpret_cast<const char*>(a.data.data()), a.data.size());
  return {};
}

}  // namespace

// Each case checks status, Content-Type and body, and every answer, errors included, must carry
// "X-Content-Type-Options: nosniff". "/" is served as "/index.html", and a path with ".." gets
// 404. HEAD answers have empty bodies but keep the status and type: 405 for "/events", 200 for
// "/app.js".
TEST(WebServer, AnswersPagesRoutesAndErrors) {
  Server server(fixture_config());
  ASSERT_TRUE(server.started);
  httplib::Client c = client();
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string type;
    std::string answer;
  };
  const Case cases[] = {
      {"GET", "/", "", 200, "text/html; charset=utf-8", asset_text("/index.html")},
      {"GET", "/index.html", "", 200, "text/html; charset=utf-8", asset_text("/index.html")},
      {"GET", "/app.js", "", 200, "text/javascript; charset=utf-8", asset_text("/app.js")},
      {"GET", "/api/echo?a=1&b=x%20y", "", 200, "text/plain", "a=1;b=x y;"},
      {"POST", "/api/echo", "{\"k\":1}", 201, "text/plain", "{\"k\":1}"},
      {"GET", "/missing", "", 404, "text/plain; charset=utf-8", "404 Not Found\n"},
      {"GET", "/../etc/passwd", "", 404, "text/plain; charset=utf-8", "404 Not Found\n"},
      {"POST", "/index.html", "x", 405, "text/plain; charset=utf-8", "405 Method Not Allowed\n"},
      {"POST", "/nothing", "x", 404, "text/plain; charset=utf-8", "404 Not Found\n"},
      {"PUT", "/api/echo", "x", 405, "text/plain; charset=utf-8", "405 Method Not Allowed\n"},
      {"DELETE", "/", "", 405, "text/plain; charset=utf-8", "405 Method Not Allowed\n"},
      {"DELETE", "/events", "", 405, "text/plain; charset=utf-8", "405 Method Not Allowed\n"},
      {"HEAD", "/events", "", 405, "text/plain; charset=utf-8", ""},
      {"HEAD", "/app.js", "", 200, "text/javascript; charset=utf-8", ""},
      {"POST", "/api/echo", std::string(2000, 'x'), 413, "text/plain; charset=utf-8", "413 Payload Too Large\n"},
  };
  for (const Case& k : cases) {
    // Any method not named here falls through to DELETE.
    httplib::Result r = std::string(k.method) == "GET"    ? c.Get(k.path)
                        : std::string(k.method) == "POST" ? c.Post(k.path, k.body, "text/plain")
                        : std::string(k.method) == "PUT"  ? c.Put(k.path, k.body, "text/plain")
                        : std::string(k.method) == "HEAD" ? c.Head(k.path)
                                                          : c.Delete(k.path);
    ASSERT_TRUE(r) << k.method << " " << k.path;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.method << " " << k.path;
    EXPECT_EQ(r->body, k.answer) << k.method << " " << k.path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  }
}

// Raw bytes go straight to the socket so that requests the client library would not build can be
// sent. A 9000-byte target gets 414 and a 9000-byte header gets 400. A non-loopback Host gets 403,
// and so does an HTTP/1.0 request with no Host at all. A POST whose Origin differs from its
// loopback Host is refused, while a matching Origin reaches the route and gets 201.
TEST(WebServer, MalformedRequestsGetCleanErrors) {
  Server server(fixture_config());
  ASSERT_TRUE(server.started);
  struct Case {
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"POST /api/echo HTTP/1.1\r\nHost: localhost:1\r\nOrigin: http://evil.example\r\nContent-Length: 1\r\n"
       "Connection: close\r\n\r\nx",
       "HTTP/1.1 403 Forbidden"},
      {"POST /api/echo HTTP/1.1\r\nHost: localhost:1\r\nOrigin: http://localhost:1\r\nContent-Length: 1\r\n"
       "Connection: close\r\n\r\nx",
       "HTTP/1.1 201 Created"},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const Case& k : cases) {
    const std::string answer = raw_exchange(k.request);
    // Only the text before the first CRLF, the status line, is compared; the first 60 request
    // bytes label a failure.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), k.status_line) << k.request.substr(0, 60);
  }
}

TEST(WebServer, TokenIsRequiredWhenSet) {
  vorn_web_config config = fixture_config();
  // Comparison is case-sensitive: the token with its last letter upper-cased gets 403.
  config.token = "0123456789abcdef";
  Server server(config);
  ASSERT_TRUE(server.started);
  // With a token set, the advertised URL carries it as a query parameter.
  EXPECT_EQ(vorn_web_url(), "http://127.0.0.1:" + std::to_string(vorn_web_port()) + "/?token=0123456789abcdef");
  httplib::Client c = client();
  struct Case {
    const char* path;
    httplib::Headers headers;
    int status;
  };
  // The token is accepted as a query parameter, as a vorn_token cookie or as a Bearer
  // Authorization header. A cookie with another name is refused, and "/events" is refused without
  // the token too.
  const Case cases[] = {
      {"/", {}, 403},
      {"/?token=wrong", {}, 403},
      {"/?token=0123456789abcdeF", {}, 403},
      {"/events", {}, 403},
      {"/?token=0123456789abcdef", {}, 200},
      {"/app.js", {{"Cookie", "vorn_token=0123456789abcdef"}}, 200},
      {"/app.js", {{"Authorization", "Bearer 0123456789abcdef"}}, 200},
      {"/app.js", {{"Cookie", "other=0123456789abcdef"}}, 403},
  };
  for (const Case& k : cases) {
    httplib::Result r = c.Get(k.path, k.headers);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path;
  }
  httplib::Result r = c.Get("/?token=0123456789abcdef");
  ASSERT_TRUE(r);
  // A request with the right token in the query gets it back as a cookie marked HttpOnly and
  // SameSite=Strict.
  EXPECT_EQ(r->get_header_value("Set-Cookie"), "vorn_token=0123456789abcdef; Path=/; HttpOnly; SameSite=Strict");
}

TEST(WebServer, PushesEventsInOrderToEveryClient) {
  Server server(fixture_config());
  ASSERT_TRUE(server.started);
  constexpr int kEvents = 50;
  std::vector<std::string> streams(2);
  std::vector<std::thread> readers;
  for (std::string& text : streams) {
    readers.emplace_back([&text] {
      httplib::Client c = client();
      // The callback returns false once the data line of the last tick has arrived, which ends the
      // streaming GET and lets the thread finish.
      c.Get("/events", [&](const char* data, size_t size) {
        text.append(data, size);
        return text.find("data: " + std::to_string(kEvents - 1) + "\n") == std::string::npos;
      });
    });
  }
  // Publishing starts only after both streams are registered; a tick sent earlier could miss a
  // client that is not yet connected.
  ASSERT_TRUE(wait_for([] { return vorn_web_statistics().clients == 2; }));
  for (int i = 0; i < kEvents; ++i) vorn_web_publish("tick", std::to_string(i));
  // This event follows the last tick, so a reader may stop before it arrives. Only the tick prefix
  // is compared below.
  vorn_web_publish("two", "line one\nline two");
  for (std::thread& t : readers) t.join();
  std::string expected;
  for (int i = 0; i < kEvents; ++i) expected += "event: tick\ndata: " + std::to_string(i) + "\n\n";
  for (const std::string& text : streams) {
    // "retry: 500\n\n" is 12 characters, the amount substr(12) cuts off.
    ASSERT_EQ(text.rfind("retry: 500\n\n", 0), 0u) << "a stream opens with the reconnection delay";
    std::string events = text.substr(12);
    size_t comment = 0;
    // A heartbeat is a lone ":" line. Removing only matches at the start or right after a newline
    // keeps a colon at the end of a data line from being mistaken for one.
    while ((comment = events.find(":\n\n")) != std::string::npos && (comment == 0 || events[comment - 1] == '\n'))
      events.erase(comment, 3);  // heartbeats
    // Only the prefix is compared, because heartbeats or the "two" event may follow the last tick.
    EXPECT_EQ(events.substr(0, expected.size()), expected);
  }
}

TEST(WebServer, LimitsClientsAndDropsForAStalledOne) {
  vorn_web_config config = fixture_config();
  // One client slot and a queue of 8 events make a single reader that never reads enough to fill
  // both.
  config.max_clients = 1;
  config.queue_events = 8;
  Server server(config);
  ASSERT_TRUE(server.started);
  // A client that asks for the stream and then never reads.
  const int stalled = connect_raw();
  ASSERT_GE(stalled, 0);
  const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(write(stalled, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(wait_for([] { return vorn_web_statistics().clients == 1; }));

  httplib::Client c = client();
  // The only slot is taken, so a second stream gets 503 and the refused counter becomes 1.
  httplib::Result refused = c.Get("/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(vorn_web_statistics().refused, 1u);

  // Far more than the socket buffers hold: publishing must go on regardless
  // and the queue must stay bounded by dropping.
  const std::string big(64 * 1024, 'x');
  // 2000 events of 64 KiB each, about 125 MiB, far exceed the socket buffers. The loop finishing
  // at all shows that publishing does not block on a stalled client.
  for (int i = 0; i < 2000; ++i) vorn_web_publish("big", big);
  const vorn_web_stats after = vorn_web_statistics();
  // queued counts every publish, while dropped and sent count what became of each event.
  EXPECT_EQ(after.queued, 2000u);
  EXPECT_GT(after.dropped, 1000u);
  // At most 2 × 8 = 16 events may be neither dropped nor sent, for example still waiting in the
  // queue or in flight.
  EXPECT_GE(after.dropped + after.sent + 2 * config.queue_events, 2000u);
  // The stuck write times out and the slot is free again.
  EXPECT_TRUE(wait_for([] { return vorn_web_statistics().clients == 0; }, 20s));
  close(stalled);
  // After the stalled client is gone, ordinary pages are still answered.
  httplib::Result page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST(WebServer, StopSendsWhatIsQueuedThenEndsStreams) {
  // Stopping when nothing runs returns -1, and so does a second start while a server is running.
  ASSERT_EQ(vorn_web_stop(), -1);
  ASSERT_EQ(vorn_web_start(fixture_config()), 0);
  EXPECT_EQ(vorn_web_start(fixture_config()), -1);
  std::string text;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    httplib::Client c = client();
    c.Get("/events", [&](const char* data, size_t size) {
      text.append(data, size);
      return true;
    });
    // ended becomes true only when the server ends the stream; the callback itself never stops
    // reading.
    ended = true;
  });
  ASSERT_TRUE(wait_for([] { return vorn_web_statistics().clients == 1; }));
  vorn_web_publish("last", "final counters");
  // stop must deliver the queued "last" event before closing the stream, which the text check
  // below confirms.
  EXPECT_EQ(vorn_web_stop(), 0);
  reader.join();
  EXPECT_TRUE(ended);
  EXPECT_NE(text.find("event: last\ndata: final counters\n\n"), std::string::npos) << text;
  EXPECT_FALSE(vorn_web_running());
  // Publishing with no server running must simply return.
  vorn_web_publish("late", "nobody listens");  // no server: nothing happens
}

TEST(WebServer, ReportsAnAddressInUse) {
  // A server is started once only to learn a port number; after it stops, that port is taken by a
  // plain listening socket.
  ASSERT_EQ(vorn_web_start(fixture_config()), 0);
  const uint16_t taken = vorn_web_port();
  vorn_web_stop();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(taken);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  vorn_web_config config = fixture_config();
  config.port = taken;
  // A port held by another socket makes start return -2 and leaves no server running.
  EXPECT_EQ(vorn_web_start(config), -2);
  EXPECT_FALSE(vorn_web_running());
  close(fd);
}
