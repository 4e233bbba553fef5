// tuning_host: runs one ISP tuning shell over the simulated driver and answers
// JSON requests, one text per line, from a file, standard input, or clients on
// a loopback TCP port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quoin_host.h"

namespace {

constexpr char kUsage[] =
    "usage: tuning_host [--trace LEVEL] [FILE | -]\n"
    "       tuning_host --port PORT [--threads N] [--max-requests N] [--max-seconds S] [--trace LEVEL]\n"
    "Answers one JSON request per line with one JSON reply per line; blank lines\n"
    "are skipped. Without FILE (or with -), requests come from standard input.\n"
    "With --port, clients connect to 127.0.0.1:PORT (0 picks a free port, printed\n"
    "first) and are served by N threads (default 4) until --max-requests replies\n"
    "(default 10000) or --max-seconds (default 60).\n"
    "--trace sets the lowest trace level written to standard error (default 3).\n";

struct Options {
  const char* file = nullptr;
  int port = -1;
  int threads = 4;
  long maxRequests = 10000;
  long maxSeconds = 60;
  unsigned trace = 3;
};

using Host = QuoinHost;

bool parseNumber(const char* text, long low, long high, long* out)
{
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || errno || value < low || value > high) return false;
  *out = value;
  return true;
}

struct NumberOption {
  const char* name;
  long low;
  long high;
  bool tcpOnly;  // meaningful only together with --port
  void (*store)(Options*, long);
};

constexpr NumberOption kNumberOptions[] = {
    {"--port", 0, 65535, false, [](Options* o, long v) { o->port = static_cast<int>(v); }},
    {"--threads", 1, 64, true, [](Options* o, long v) { o->threads = static_cast<int>(v); }},
    {"--max-requests", 1, 100000000, true, [](Options* o, long v) { o->maxRequests = v; }},
    {"--max-seconds", 1, 86400, true, [](Options* o, long v) { o->maxSeconds = v; }},
    {"--trace", 0, 4, false, [](Options* o, long v) { o->trace = static_cast<unsigned>(v); }},
};

const NumberOption* findNumberOption(const std::string& name)
{
  for (const NumberOption& option : kNumberOptions)
    if (name == option.name) return &option;
  return nullptr;
}

enum class Parsed { run, help, bad };

// Parses the command line; a refusal names the argument it could not take.
Parsed parseOptions(int argc, char** argv, Options* options, std::string* problem)
{
  const char* tcpOption = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Parsed::help;
    if (const NumberOption* option = findNumberOption(arg)) {
      long value = 0;
      if (i + 1 >= argc || !parseNumber(argv[i + 1], option->low, option->high, &value)) {
        *problem = arg + " needs a whole number from " + std::to_string(option->low) + " to " +
                   std::to_string(option->high) + (i + 1 < argc ? std::string(", not \"") + argv[i + 1] + "\"" : "");
        return Parsed::bad;
      }
      option->store(options, value);
      if (option->tcpOnly) tcpOption = option->name;
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *problem = "unknown option \"" + arg + "\"";
      return Parsed::bad;
    } else if (options->file) {
      *problem = "only one FILE may be given, not also \"" + arg + "\"";
      return Parsed::bad;
    } else {
      options->file = argv[i];
    }
  }
  if (options->port >= 0 && options->file) {
    *problem = "FILE and --port cannot be used together";
    return Parsed::bad;
  }
  if (options->port < 0 && tcpOption) {
    *problem = std::string(tcpOption) + " applies only with --port";
    return Parsed::bad;
  }
  return Parsed::run;
}


std::string errorLine(KuCommonError result)
{
  char text[128];
  std::snprintf(text, sizeof text, "{\"error\":%u,\"text\":\"%s\"}", result, KuCommonError_text(result));
  return text;
}

// One reply line for one request line. The shell reads a zero-terminated text,
// so a line holding a zero byte is refused whole rather than cut at it.
std::string answer(Host* host, const std::string& request)
{
  if (request.find('\0') != std::string::npos) return errorLine(KuCommonError_invalidFormat);
  char* reply = nullptr;
  const KuCommonError result = KuShell_process(host->shell, request.c_str(), &reply);
  if (result) return errorLine(result);
  std::string line = reply;
  KuShell_freeReply(&reply);
  return line;
}

// Lines holding only blanks (a CRLF file's empty lines included) carry no request.
bool isBlank(const std::string& line)
{
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

int serveStream(Host* host, std::istream& in, const char* name)
{
  std::string line;
  while (std::getline(in, line)) {
    if (isBlank(line)) continue;
    std::cout << answer(host, line) << '\n' << std::flush;
  }
  if (in.bad()) {
    std::cerr << "tuning_host: cannot read " << name << '\n';
    return 1;
  }
  return 0;
}

struct Server {
  Host* host;
  int listener;
  std::atomic<long> replies{0};
  long maxRequests;
  std::chrono::steady_clock::time_point deadline;
};

bool expired(Server& server)
{
  return server.replies.load() >= server.maxRequests || std::chrono::steady_clock::now() >= server.deadline;
}

bool sendAll(int fd, const std::string& text)
{
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool answerLine(Server& server, int fd, const std::string& line)
{
  if (isBlank(line)) return true;
  if (!sendAll(fd, answer(server.host, line) + "\n")) return false;
  server.replies.fetch_add(1);
  return true;
}

// Newline-delimited requests of one client until it closes or the server's
// bounds are reached. A last request without its newline is answered when the
// client ends its side of the connection.
void serveClient(Server& server, int fd)
{
  std::string pending;
  char chunk[4096];
  while (!expired(server)) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) return;
    if (n == 0) {
      answerLine(server, fd, pending);
      return;
    }
    pending.append(chunk, static_cast<size_t>(n));
    size_t newline = 0;
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!answerLine(server, fd, line)) return;
    }
    if (pending.size() > (16u << 20)) return;  // a line beyond 16 MiB is refused by closing
  }
}

void worker(Server& server)
{
  while (!expired(server)) {
    pollfd waiting{server.listener, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const int fd = ::accept(server.listener, nullptr, nullptr);
    if (fd < 0) continue;
    serveClient(server, fd);
    ::close(fd);
  }
}

int serveTcp(Host* host, const Options& options)
{
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (listener < 0) return 1;
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("tuning_host: listen");
    ::close(listener);
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << ntohs(address.sin_port) << std::endl;
  Server server{host, listener, {}, options.maxRequests,
                std::chrono::steady_clock::now() + std::chrono::seconds(options.maxSeconds)};
  std::vector<std::thread> threads;
  for (int i = 0; i < options.threads; ++i) threads.emplace_back(worker, std::ref(server));
  for (auto& thread : threads) thread.join();
  ::close(listener);
  std::cout << "served " << server.replies.load() << " requests" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  Options options;
  std::string problem;
  switch (parseOptions(argc, argv, &options, &problem)) {
    case Parsed::help:
      std::cout << kUsage;
      return 0;
    case Parsed::bad:
      std::cerr << "tuning_host: " << problem << '\n' << kUsage;
      return 2;
    case Parsed::run:
      break;
  }
  KuCommonTracer_setLevel(KuCommonTracerHandle, options.trace);
  Host host;
  const KuCommonError opened = quoinHost_open(&host);
  if (opened) {
    std::cerr << "tuning_host: cannot open the shell: " << KuCommonError_text(opened) << '\n';
    quoinHost_close(&host);
    return 1;
  }
  int status = 0;
  if (options.port >= 0) {
    status = serveTcp(&host, options);
  } else if (options.file && std::string_view(options.file) != "-") {
    std::ifstream in(options.file);
    if (!in) {
      std::cerr << "tuning_host: cannot read " << options.file << '\n';
      status = 1;
    } else {
      status = serveStream(&host, in, options.file);
    }
  } else {
    status = serveStream(&host, std::cin, "standard input");
  }
  quoinHost_close(&host);
  return status;
}
