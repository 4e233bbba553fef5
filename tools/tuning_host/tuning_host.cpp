// tuning_host: runs one ISP tuning shell over the simulated driver and answers
// JSON requests, one text per line, from a file, standard input, or clients on
// a loopback TCP port.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "quoin/ku_shell.h"
#include "request_limits.h"
#include "tcp_server.h"

namespace {

constexpr char kUsage[] =
    "usage: tuning_host [--trace LEVEL] [FILE | -]\n"
    "       tuning_host --port PORT [--threads N] [--max-requests N] [--max-seconds S]\n"
    "                   [--max-clients N] [--idle-seconds S] [--send-seconds S]\n"
    "                   [--max-items N] [--max-line-bytes N] [--max-reply-bytes N] [--trace LEVEL]\n"
    "Answers one JSON request per line with one JSON reply per line; blank lines\n"
    "are skipped. Without FILE (or with -), requests come from standard input.\n"
    "With --port, clients connect to 127.0.0.1:PORT (0 picks a free port, printed\n"
    "first); N threads (default 4) answer their requests until --max-requests replies\n"
    "(default 10000) or --max-seconds (default 60), whatever the clients do.\n"
    "At most --max-clients connections (default 32) are held; more are refused at once.\n"
    "A connection is closed when it brings no whole request within --idle-seconds\n"
    "(default 30) or leaves a reply untaken for --send-seconds (default 10).\n"
    "A request of more than --max-items items (default 64) or --max-line-bytes bytes\n"
    "(default 1048576), or whose reply exceeds --max-reply-bytes (default 4194304),\n"
    "is answered with an error line instead; see docs/tuning_host.md.\n"
    "--trace sets the lowest trace level written to standard error (default 3).\n";

struct Options {
  const char* file = nullptr;
  TcpOptions tcp;
  bool tcpWanted = false;
  unsigned trace = 3;
};

struct Host {
  KuDatabase* database = nullptr;
  KuDriver* driver = nullptr;
  KuCommonLogger* logger = nullptr;
  KuShell* shell = nullptr;
};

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
    {"--port", 0, 65535, false, [](Options* o, long v) { o->tcp.port = static_cast<int>(v); o->tcpWanted = true; }},
    {"--threads", 1, 64, true, [](Options* o, long v) { o->tcp.threads = static_cast<int>(v); }},
    {"--max-requests", 1, 100000000, true, [](Options* o, long v) { o->tcp.maxRequests = v; }},
    {"--max-seconds", 1, 86400, true, [](Options* o, long v) { o->tcp.maxSeconds = v; }},
    {"--max-clients", 1, 1000, true, [](Options* o, long v) { o->tcp.maxClients = static_cast<int>(v); }},
    {"--idle-seconds", 1, 86400, true, [](Options* o, long v) { o->tcp.idleSeconds = v; }},
    {"--send-seconds", 1, 86400, true, [](Options* o, long v) { o->tcp.sendSeconds = v; }},
    {"--max-items", 1, 100000, true, [](Options* o, long v) { o->tcp.limits.maxItems = static_cast<size_t>(v); }},
    {"--max-line-bytes", 64, 64L << 20, true,
     [](Options* o, long v) { o->tcp.limits.maxLineBytes = static_cast<size_t>(v); }},
    {"--max-reply-bytes", 64, 256L << 20, true,
     [](Options* o, long v) { o->tcp.limits.maxReplyBytes = static_cast<size_t>(v); }},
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
  if (options->tcpWanted && options->file) {
    *problem = "FILE and --port cannot be used together";
    return Parsed::bad;
  }
  if (!options->tcpWanted && tcpOption) {
    *problem = std::string(tcpOption) + " applies only with --port";
    return Parsed::bad;
  }
  return Parsed::run;
}

KuCommonError openHost(Host* host)
{
  KuCommonError result = KuDatabase_open(&host->database);
  if (!result) result = KuDriver_open(host->database, &host->driver);
  if (!result) result = KuCommonLogger_open(&host->logger);
  if (result) return result;
  const KuShellConfig config{host->database, host->driver, host->logger};
  return KuShell_open(&config, &host->shell);
}

void closeHost(Host* host)
{
  if (host->shell) KuShell_close(&host->shell);
  if (host->logger) KuCommonLogger_close(&host->logger);
  if (host->driver) KuDriver_close(&host->driver);
  if (host->database) KuDatabase_close(&host->database);
}

int serveStream(Host* host, std::istream& in, const char* name)
{
  std::string line;
  while (std::getline(in, line)) {
    if (isBlank(line)) continue;
    std::cout << answerRequest(host->shell, line) << '\n' << std::flush;
  }
  if (in.bad()) {
    std::cerr << "tuning_host: cannot read " << name << '\n';
    return 1;
  }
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
  const KuCommonError opened = openHost(&host);
  if (opened) {
    std::cerr << "tuning_host: cannot open the shell: " << KuCommonError_text(opened) << '\n';
    closeHost(&host);
    return 1;
  }
  int status = 0;
  if (options.tcpWanted) {
    status = serveTcp(host.shell, options.tcp);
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
  closeHost(&host);
  return status;
}
