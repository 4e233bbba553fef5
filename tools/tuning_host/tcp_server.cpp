// One thread polls every connection and the listening socket; worker threads
// run the requests through the shell. A connection holds at most one request
// at a time and reads nothing more until its reply has left, so a client that
// floods waits behind its own replies and one that never reads meets the send
// deadline. Idle connections cost a descriptor, not a thread.
#include "tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "quoin/ku_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 65536;
// Kernel send buffer per connection: bounds what a client that does not read
// holds in the kernel, so the send deadline finds it out after a few replies.
constexpr int kSendBuffer = 256 * 1024;
constexpr auto kPollStep = std::chrono::milliseconds(100);

struct Connection {
  int fd = -1;
  LineBuffer in;
  std::string out;
  size_t sent = 0;
  bool busy = false;               // a request is with a worker
  bool peerDone = false;           // the client ended its side
  bool closeAfterSend = false;     // the last line is on its way
  Clock::time_point waitingSince;  // connected, or its last reply left
  Clock::time_point sendingSince;  // out became non-empty
};

struct Job {
  uint64_t connection;
  std::string request;
};

struct Done {
  uint64_t connection;
  std::string reply;
};

// Requests handed to the workers and their replies handed back.
struct WorkQueue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<Job> jobs;
  std::deque<Done> done;
  bool stop = false;
  int wake = -1;  // eventfd the poll loop watches for replies
};

void worker(KuShell* shell, const RequestLimits& limits, WorkQueue& queue) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> held(queue.lock);
      queue.ready.wait(held, [&] { return queue.stop || !queue.jobs.empty(); });
      if (queue.stop) return;
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
    }
    std::string reply = answerWithinLimits(shell, job.request, limits) + "\n";
    {
      std::lock_guard<std::mutex> held(queue.lock);
      queue.done.push_back({job.connection, std::move(reply)});
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(queue.wake, &one, sizeof one);
  }
}

struct Server {
  const TcpOptions& options;
  WorkQueue queue;
  std::map<uint64_t, Connection> connections;
  uint64_t nextId = 1;
  long replies = 0;
  long inFlight = 0;
  Clock::time_point deadline;
};

// One attempt without waiting; for lines said to a client that is being let go.
void sayAndForget(int fd, const std::string& line) {
  [[maybe_unused]] const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void queueReply(Connection& connection, std::string text, Clock::time_point now) {
  if (connection.out.empty()) connection.sendingSince = now;
  connection.out += text;
}

void dispatch(Server& server, uint64_t id, Connection& connection, std::string request) {
  connection.busy = true;
  ++server.inFlight;
  {
    std::lock_guard<std::mutex> held(server.queue.lock);
    server.queue.jobs.push_back({id, std::move(request)});
  }
  server.queue.ready.notify_one();
}

bool mayDispatch(const Server& server) { return server.replies + server.inFlight < server.options.maxRequests; }

// Hands the connection's next whole request to the workers, or settles what
// its input holds: a line past the bound, or the client's last unterminated line.
void takeRequest(Server& server, uint64_t id, Connection& connection, Clock::time_point now) {
  const RequestLimits& limits = server.options.limits;
  while (!connection.busy && connection.out.empty() && !connection.closeAfterSend && mayDispatch(server)) {
    std::string line;
    const LineStatus status = takeLine(&connection.in, limits.maxLineBytes, &line);
    if (status == LineStatus::tooLong) {
      queueReply(
          connection,
          errorLine(KuCommonError_overflow, "a request line holds at most " + std::to_string(limits.maxLineBytes) +
                                                " bytes; the connection is closed") +
              "\n",
          now);
      connection.closeAfterSend = true;
      return;
    }
    if (status == LineStatus::incomplete) {
      if (!connection.peerDone) return;
      const std::string last(unfinished(connection.in));
      connection.in = {};
      connection.closeAfterSend = true;
      if (!isBlank(last)) dispatch(server, id, connection, last);
      return;
    }
    if (!isBlank(line)) dispatch(server, id, connection, std::move(line));
  }
}

void acceptClients(Server& server, int listener, Clock::time_point now) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (server.connections.size() >= static_cast<size_t>(server.options.maxClients)) {
      sayAndForget(fd, errorLine(KuCommonError_busy, std::to_string(server.options.maxClients) +
                                                         " clients are connected; try again later") +
                           "\n");
      ::close(fd);
      continue;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    Connection& connection = server.connections[server.nextId++];
    connection.fd = fd;
    connection.waitingSince = now;
  }
}

void collectReplies(Server& server, int wake, Clock::time_point now) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
  std::deque<Done> done;
  {
    std::lock_guard<std::mutex> held(server.queue.lock);
    done.swap(server.queue.done);
  }
  for (Done& reply : done) {
    --server.inFlight;
    ++server.replies;
    const auto found = server.connections.find(reply.connection);
    if (found == server.connections.end()) continue;
    found->second.busy = false;
    queueReply(found->second, std::move(reply.reply), now);
  }
}

// Moves bytes both ways; false when the connection is finished with.
bool exchange(Connection& connection, short events, Clock::time_point now) {
  if (events & POLLOUT) {
    const ssize_t n = ::send(connection.fd, connection.out.data() + connection.sent,
                             connection.out.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (n > 0) connection.sent += static_cast<size_t>(n);
    if (connection.sent == connection.out.size()) {
      connection.out.clear();
      connection.sent = 0;
      connection.waitingSince = now;
      if (connection.closeAfterSend && !connection.busy) return false;
    }
  }
  if (events & POLLIN) {
    char chunk[kChunk];
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0)
      connection.peerDone = true;
    else if (n > 0)
      appendBytes(&connection.in, std::string_view(chunk, static_cast<size_t>(n)));
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
  } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
    if (!(events & POLLOUT)) return false;
  }
  return true;
}

// Time bounds: a reply not taken within the send deadline, or no whole
// request within the idle time, ends the connection.
bool withinDeadlines(const Server& server, Connection& connection, Clock::time_point now) {
  const auto sendLimit = std::chrono::seconds(server.options.sendSeconds);
  const auto idleLimit = std::chrono::seconds(server.options.idleSeconds);
  if (!connection.out.empty()) {
    if (now - connection.sendingSince < sendLimit) return true;
    // Reset rather than close: the replies still queued in the kernel are
    // dropped at once instead of waiting for a reader that does not come.
    const linger abort{1, 0};
    ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    return false;
  }
  if (connection.busy) return true;
  if (connection.closeAfterSend) return false;
  if (now - connection.waitingSince >= idleLimit) {
    sayAndForget(connection.fd, errorLine(KuCommonError_timeout, "no whole request within " +
                                                                     std::to_string(server.options.idleSeconds) +
                                                                     " s; the connection is closed") +
                                    "\n");
    return false;
  }
  return true;
}

short wantedEvents(const Connection& connection, size_t maxLine) {
  short events = 0;
  // Reading stops while a request runs or its reply waits, and once more than
  // a line's worth is buffered: the client's own sends then block.
  const bool room = unfinished(connection.in).size() <= maxLine;
  if (!connection.busy && connection.out.empty() && !connection.peerDone && room) events |= POLLIN;
  if (!connection.out.empty()) events |= POLLOUT;
  return events;
}

bool finished(const Server& server) {
  if (Clock::now() >= server.deadline) return true;
  if (server.replies < server.options.maxRequests) return false;
  for (const auto& [id, connection] : server.connections)
    if (!connection.out.empty()) return false;  // the last replies may still leave
  return true;
}

int openListener(int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("tuning_host: listen");
    ::close(listener);
    return -1;
  }
  std::cout << "listening on 127.0.0.1:" << ntohs(address.sin_port) << std::endl;
  return listener;
}

void pollOnce(Server& server, int listener) {
  std::vector<pollfd> polled{{server.queue.wake, POLLIN, 0}, {listener, POLLIN, 0}};
  std::vector<uint64_t> ids;
  for (const auto& [id, connection] : server.connections) {
    polled.push_back({connection.fd, wantedEvents(connection, server.options.limits.maxLineBytes), 0});
    ids.push_back(id);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(server.deadline - Clock::now());
  const int timeout = static_cast<int>(std::max<long>(0, std::min<long>(kPollStep.count(), left.count())));
  if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
  const Clock::time_point now = Clock::now();
  if (polled[0].revents & POLLIN) collectReplies(server, server.queue.wake, now);
  if (polled[1].revents & POLLIN) acceptClients(server, listener, now);
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto found = server.connections.find(ids[i]);
    if (found == server.connections.end()) continue;
    Connection& connection = found->second;
    bool keep = exchange(connection, polled[i + 2].revents, now);
    if (keep) takeRequest(server, ids[i], connection, now);
    if (keep) keep = withinDeadlines(server, connection, now);
    if (!keep) {
      ::close(connection.fd);
      server.connections.erase(found);
    }
  }
}

}  // namespace

int serveTcp(KuShell* shell, const TcpOptions& options) {
  const int listener = openListener(options.port);
  if (listener < 0) return 1;
  Server server{options, {}, {}, 1, 0, 0, Clock::now() + std::chrono::seconds(options.maxSeconds)};
  server.queue.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (server.queue.wake < 0) {
    std::perror("tuning_host: eventfd");
    ::close(listener);
    return 1;
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < options.threads; ++i)
    workers.emplace_back(worker, shell, std::cref(options.limits), std::ref(server.queue));
  while (!finished(server)) pollOnce(server, listener);
  {
    std::lock_guard<std::mutex> held(server.queue.lock);
    server.queue.stop = true;
  }
  server.queue.ready.notify_all();
  for (auto& thread : workers) thread.join();
  for (auto& [id, connection] : server.connections) ::close(connection.fd);
  ::close(server.queue.wake);
  ::close(listener);
  std::cout << "served " << server.replies << " requests" << std::endl;
  return 0;
}
