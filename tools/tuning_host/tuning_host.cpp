// tuning_host: runs one ISP tuning shell over the simulated driver and answers
// JSON requests, one text per line, from a file, standard input, or clients on
// a loopback TCP port.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "http_page.h"
#include "quoin_host.h"
#include "request_limits.h"
#include "tcp_server.h"
#include "vorn/web.h"
#include "vorn_version.h"

namespace {

// Printed to standard output for --help, and to standard error after every refused command line.
constexpr char kUsage[] =
    "usage: tuning_host [--trace LEVEL] [FILE | -]\n"
    "       tuning_host [--port PORT] [--http [ADDR:]PORT] [OPTIONS]\n"
    "Answers one JSON request per line with one JSON reply per line; blank lines\n"
    "are skipped. Without FILE (or with -), requests come from standard input.\n"
    "--port PORT        clients send lines to 127.0.0.1:PORT (0 picks a free port,\n"
    "                   printed first on standard output)\n"
    "--http [ADDR:]PORT serves the tuning page on ADDR (default 127.0.0.1; 0 picks a\n"
    "                   free port); its address is printed on standard error, with the\n"
    "                   access token when ADDR is not loopback or --require-token is given\n"
    "--require-token    asks for the token on a loopback address too\n"
    "--max-seconds S    stop after S seconds, whatever the clients do (default 60 with\n"
    "                   --port; with --http alone, run until interrupted)\n"
    "--max-items N      items of one request (default 64)\n"
    "--max-line-bytes N bytes of one request (default 1048576)\n"
    "--max-reply-bytes N bytes of one reply (default 4194304)\n"
    "TCP only:\n"
    "--max-requests N   stop after N replies (default 10000)\n"
    "--threads N        requests answered at once (default 4)\n"
    "--max-clients N    connections held at once, more are refused (default 32)\n"
    "--idle-seconds S   close a connection without a whole request for S s (default 30)\n"
    "--send-seconds S   reset a connection that leaves a reply untaken for S s (default 10)\n"
    "Requests beyond a bound get an error line; see docs/tuning_host.md.\n"
    "--trace sets the lowest trace level written to standard error (default 3).\n"
    "--version prints the version; --help this text.\n";

// tcp.maxSeconds always holds a value (default 60), so maxSecondsGiven is what lets servePageOnly
// tell an explicit --max-seconds from the default. Without it the page alone would stop after 60
// s.
struct Options {
  const char* file = nullptr;
  TcpOptions tcp;
  bool tcpWanted = false;
  HttpOptions http;
  bool httpWanted = false;
  bool maxSecondsGiven = false;
  unsigned trace = 3;
};

using Host = QuoinHost;

// Takes the whole text in base 10 or refuses it: empty text, trailing characters ("12x"), overflow
// of long and values outside [low, high] all return false with out untouched. strtol skips leading
// whitespace, so " 5" is accepted as 5.
bool parseNumber(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  // strtol sets errno only on overflow, so a stale value left from earlier would otherwise refuse
  // a good number.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || errno || value < low || value > high) return false;
  *out = value;
  return true;
}

// Which transport an option belongs to.
enum class Scope { any, network, tcp };

// One row per numeric flag. low and high are inclusive bounds, scope feeds the checks after the
// argument loop, and store writes the parsed value into Options.
struct NumberOption {
  const char* name;
  long low;
  long high;
  Scope scope;
  void (*store)(Options*, long);
};

// The same limit goes into both the TCP and the HTTP limits through a pointer to member, so one
// flag serves whichever transport runs. Every table lower bound is at least 1, so the cast to
// size_t keeps the value.
void storeLimit(Options* o, size_t RequestLimits::*field, long v) {
  o->tcp.limits.*field = static_cast<size_t>(v);
  o->http.limits.*field = static_cast<size_t>(v);
}

// Looked up by exact name. --port has Scope::any because it selects TCP itself. The bound 64L <<
// 20 allows up to 67108864 line bytes.
constexpr NumberOption kNumberOptions[] = {
    {"--port", 0, 65535, Scope::any,
     [](Options* o, long v) {
       o->tcp.port = static_cast<int>(v);
       // Port 0 means a free port, so the port value cannot show whether --port was given; this
       // flag does.
       o->tcpWanted = true;
     }},
    {"--threads", 1, 64, Scope::tcp, [](Options* o, long v) { o->tcp.threads = static_cast<int>(v); }},
    {"--max-requests", 1, 100000000, Scope::tcp, [](Options* o, long v) { o->tcp.maxRequests = v; }},
    {"--max-seconds", 1, 86400, Scope::network,
     [](Options* o, long v) {
       o->tcp.maxSeconds = v;
       o->maxSecondsGiven = true;
     }},
    {"--max-clients", 1, 512, Scope::tcp, [](Options* o, long v) { o->tcp.maxClients = static_cast<int>(v); }},
    {"--idle-seconds", 1, 86400, Scope::tcp, [](Options* o, long v) { o->tcp.idleSeconds = v; }},
    {"--send-seconds", 1, 86400, Scope::tcp, [](Options* o, long v) { o->tcp.sendSeconds = v; }},
    {"--max-items", 1, 100000, Scope::network, [](Options* o, long v) { storeLimit(o, &RequestLimits::maxItems, v); }},
    {"--max-line-bytes", 64, 64L << 20, Scope::network,
     [](Options* o, long v) { storeLimit(o, &RequestLimits::maxLineBytes, v); }},
    {"--max-reply-bytes", 64, 256L << 20, Scope::network,
     [](Options* o, long v) { storeLimit(o, &RequestLimits::maxReplyBytes, v); }},
    {"--trace", 0, 4, Scope::any, [](Options* o, long v) { o->trace = static_cast<unsigned>(v); }},
};

// Null for any argument that is not a numeric flag, so parseOptions falls through to its other
// branches.
const NumberOption* findNumberOption(const std::string& name) {
  for (const NumberOption& option : kNumberOptions)
    if (name == option.name) return &option;
  return nullptr;
}

enum class Parsed { run, help, version, bad };

// Parses the command line; a refusal names the argument it could not take.
Parsed parseOptions(int argc, char** argv, Options* options, std::string* problem) {
  // These remember the last TCP-only and network-only flag seen. They are checked only after the
  // loop, because --port or --http may come later on the line.
  const char* tcpOption = nullptr;
  const char* networkOption = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help and version win as soon as they are reached; arguments after them are never examined.
    if (arg == "--help" || arg == "-h") return Parsed::help;
    if (arg == "--version") return Parsed::version;
    if (const NumberOption* option = findNumberOption(arg)) {
      long value = 0;
      // A missing or refused value names the flag, its range and the text given. For example,
      // "--threads 0" gives "--threads needs a whole number from 1 to 64, not "0"".
      if (i + 1 >= argc || !parseNumber(argv[i + 1], option->low, option->high, &value)) {
        *problem = arg + " needs a whole number from " + std::to_string(option->low) + " to " +
                   std::to_string(option->high) + (i + 1 < argc ? std::string(", not \"") + argv[i + 1] + "\"" : "");
        return Parsed::bad;
      }
      option->store(options, value);
      if (option->scope == Scope::tcp) tcpOption = option->name;
      if (option->scope == Scope::network) networkOption = option->name;
      // Skips the value just consumed.
      ++i;
    } else if (arg == "--http") {
      if (i + 1 >= argc || !vorn_web_parse_listen(argv[i + 1], options->http.address, options->http.port)) {
        *problem = "--http needs [ADDR:]PORT with an IPv4 address, localhost or [IPv6] and a port from 0 to 65535" +
                   (i + 1 < argc ? std::string(", not \"") + argv[i + 1] + "\"" : "");
        return Parsed::bad;
      }
      options->httpWanted = true;
      ++i;
    } else if (arg == "--require-token") {
      options->http.requireToken = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *problem = "unknown option \"" + arg + "\"";
      return Parsed::bad;
    } else if (options->file) {
      *problem = "only one FILE may be given, not also \"" + arg + "\"";
      // Only one positional argument is accepted.
      return Parsed::bad;
    } else {
      // A lone "-" is not taken as an option because of the size check, so it lands here; main
      // reads standard input for it.
      options->file = argv[i];
    }
  }
  // When both --port and --http are present, the message names --port.
  if ((options->tcpWanted || options->httpWanted) && options->file) {
    *problem = std::string("FILE and ") + (options->tcpWanted ? "--port" : "--http") + " cannot be used together";
    return Parsed::bad;
  }
  if (!options->tcpWanted && tcpOption) {
    *problem = std::string(tcpOption) + " applies only with --port";
    return Parsed::bad;
  }
  if (!options->tcpWanted && !options->httpWanted && networkOption) {
    *problem = std::string(networkOption) + " applies only with --port or --http";
    return Parsed::bad;
  }
  if (!options->httpWanted && options->http.requireToken) {
    *problem = "--require-token applies only with --http";
    return Parsed::bad;
  }
  return Parsed::run;
}

// Answers each non-blank line with one reply line. It returns 1 only when the stream reports a
// read error; reaching end of input sets failbit but not badbit and returns 0.
int serveStream(Host* host, std::istream& in, const char* name) {
  std::string line;
  while (std::getline(in, line)) {
    if (isBlank(line)) continue;
    // The flush after each reply lets a process on the other end of a pipe read each answer before
    // it sends the next request.
    std::cout << answerRequest(host->shell, line) << '\n' << std::flush;
  }
  if (in.bad()) {
    std::cerr << "tuning_host: cannot read " << name << '\n';
    return 1;
  }
  return 0;
}

// One set serves two purposes: serveNetwork blocks it, and servePageOnly waits on it.
sigset_t stopSignals() {
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  return stopping;
}

// With the page alone: until SIGINT or SIGTERM, or --max-seconds.
int servePageOnly(const Options& options) {
  const sigset_t stopping = stopSignals();
  // Computed from the default 60 s too, but only enforced when maxSecondsGiven is set.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.tcp.maxSeconds);
  for (;;) {
    // A 200 ms step bounds how late the deadline is noticed. sigtimedwait returns -1 on timeout or
    // interruption, and the loop simply goes round again.
    const timespec step{0, 200 * 1000 * 1000};
    // This catches the signal only because serveNetwork blocked it; an unblocked SIGINT would end
    // the process through its default action first.
    if (sigtimedwait(&stopping, nullptr, &step) >= 0) return 0;
    if (options.maxSecondsGiven && std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

// The page runs on the web layer's threads next to the TCP loop, if any;
// both stop together.
int serveNetwork(Host* host, const Options& options) {
  // The mask must be set before startTuningPage starts the web threads, since threads inherit the
  // mask at creation.
  if (options.httpWanted) {
    // Blocked before any thread starts, so every thread inherits the mask
    // and the signals wait for servePageOnly.
    const sigset_t stopping = stopSignals();
    // With --port the mask is left alone, so the TCP loop's count and time limits decide the stop.
    if (!options.tcpWanted) pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    // A page that fails to start ends the run with 1 before any TCP serving begins.
    if (startTuningPage(host->shell, options.http)) return 1;
  }
  const int status = options.tcpWanted ? serveTcp(host->shell, options.tcp) : servePageOnly(options);
  // The page is stopped after either loop returns, including when serveTcp returns 1.
  if (options.httpWanted) stopTuningPage();
  return status;
}

}  // namespace

// Exit status is 0 for success, help or version, 1 when the shell, a file or a port cannot be
// used, and 2 for a refused command line.
int main(int argc, char** argv) {
  Options options;
  std::string problem;
  switch (parseOptions(argc, argv, &options, &problem)) {
    case Parsed::help:
      std::cout << kUsage;
      return 0;
    case Parsed::version:
      std::cout << "tuning_host " VORN_VERSION "\n";
      return 0;
    case Parsed::bad:
      std::cerr << "tuning_host: " << problem << '\n' << kUsage;
      return 2;
    case Parsed::run:
      break;
  }
  // The trace level is set before the host opens, so traces written while opening already follow
  // it.
  KuCommonTracer_setLevel(KuCommonTracerHandle, options.trace);
  Host host;
  const KuCommonError opened = quoinHost_open(&host);
  if (opened) {
    std::cerr << "tuning_host: cannot open the shell: " << KuCommonError_text(opened) << '\n';
    // The host is closed even after a failed open.
    quoinHost_close(&host);
    return 1;
  }
  int status = 0;
  if (options.tcpWanted || options.httpWanted) {
    status = serveNetwork(&host, options);
  } else if (options.file && std::string_view(options.file) != "-") {
    std::ifstream in(options.file);
    // A file that cannot be opened still reaches the quoinHost_close below.
    if (!in) {
      std::cerr << "tuning_host: cannot read " << options.file << '\n';
      status = 1;
    } else {
      status = serveStream(&host, in, options.file);
    }
  } else {
    status = serveStream(&host, std::cin, "standard input");
  }
  // Every path that opened the host closes it here.
  quoinHost_close(&host);
  return status;
}
