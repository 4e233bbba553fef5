// csi_view: serves the CSI live view for a recorded capture, replayed at its
// recorded pace (or faster), or for records arriving on standard input.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <vorn_version.h>

#include "live_view.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"

namespace {

// Printed by --help with argv[0] in place of %s; the exit statuses it lists are the ones main
// returns.
constexpr const char* kUsage =
    "Usage: %s [options] FILE|-\n"
    "Serve the CSI live view in a web page for a capture file, replayed at its recorded\n"
    "pace, or for the records arriving on standard input ('-'), for example from\n"
    "csi_capture --out -.\n"
    "\n"
    "  -S, --serve [ADDR:]PORT  where to serve the page (default 127.0.0.1:8080; PORT 0\n"
    "                           takes any free port). An address other than loopback\n"
    "                           needs the token printed at start.\n"
    "  -x, --speed FACTOR       replay FILE FACTOR times faster than recorded (default 1;\n"
    "                           0: as fast as it can be read). Standard input is shown\n"
    "                           as it arrives.\n"
    "  -h, --help               print this text\n"
    "      --version            print the version\n"
    "\n"
    "The URL is printed on standard error. At the end of the input the page keeps\n"
    "showing the final counters until Ctrl-C (or SIGTERM) stops the program.\n"
    "Exit status: 0 success; 1 the input or the address failed; 2 usage error.\n";

// Only -S values pass through vorn_live_view_listen_valid; this default is not checked by
// parse_options.
constexpr const char* kDefaultListen = "127.0.0.1:8080";
// Size of each read in feed; it fits the uint16_t that vorn_csi_parser_buffer_append takes, so the
// cast there keeps every byte count.
constexpr size_t kChunk = 4096;
// A pause in the recording longer than this is cut to it, so a capture with
// a long silence does not seem to hang.
constexpr std::chrono::microseconds kMaxGap{1000000};
// Longest single sleep in nap_until and in main's closing wait, so a stop signal is noticed within
// about 50 ms.
constexpr std::chrono::milliseconds kNap{50};
// Above every char value, so getopt_long cannot confuse it with the short options 'S', 'x' and
// 'h'.
constexpr int kOptVersion = 0x100;

struct Options {
  std::string listen = kDefaultListen;
  // 1 replays at the recorded pace; input "-" selects standard input.
  double speed = 1;
  std::string input;
};

// Replay pacing: record times are mapped onto the wall clock.
struct Pace {
  double speed = 0;  // 0: no pacing
  bool started = false;
  // Record times, which pace treats as microseconds when it compares them with kMaxGap and builds
  // the wait.
  uint64_t base_rx = 0, last_rx = 0;
  std::chrono::steady_clock::time_point base_wall;
};

// Set by the signal handler and read by nap_until, feed and main's closing wait; atomic so the
// handler's store is seen there.
std::atomic<bool> g_stop{false};

void on_stop_signal(int) { g_stop.store(true); }

// Without SA_RESTART, so a read waiting on standard input returns at Ctrl-C.
void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // SIGHUP stops the run the same way, so closing the terminal ends it like Ctrl-C.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void nap_until(std::chrono::steady_clock::time_point when) {
  // Both the flag and the clock are checked each turn. A 120 ms wait becomes sleeps of 50, 50 and
  // 20 ms.
  while (!g_stop.load() && std::chrono::steady_clock::now() < when)
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kNap, when - std::chrono::steady_clock::now()));
}

void pace(Pace& p, uint64_t rx_time) {
  if (p.speed <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  // The gap test only runs once rx_time >= last_rx, so the unsigned subtraction cannot wrap.
  // Example: last 1500000, next 3000000 is a 1.5 s gap, over 1 s, so the view rebases and shows it
  // at once.
  if (!p.started || rx_time < p.last_rx || rx_time - p.last_rx > static_cast<uint64_t>(kMaxGap.count())) {
    // First record, a clock that went back, or a long silence: start afresh here.
    p.started = true;
    p.base_rx = rx_time;
    p.base_wall = now;
  }
  p.last_rx = rx_time;
  // Example at speed 2: base_rx 1000000 and rx_time 1500000 give 250000 µs, so the record waits
  // until base_wall plus 0.25 s.
  const auto offset = std::chrono::duration<double, std::micro>(static_cast<double>(rx_time - p.base_rx) / p.speed);
  nap_until(p.base_wall + std::chrono::duration_cast<std::chrono::steady_clock::duration>(offset));
}

// The user pointer given to the parser; records counts every record on_record receives.
struct Replay {
  Pace pace;
  uint64_t records = 0;
};

// Sleeps before offering, so the record reaches the view at its paced time; only the header's
// RX_time is read.
int32_t on_record(void* user, uint8_t* record, uint32_t length) {
  auto& replay = *static_cast<Replay*>(user);
  ++replay.records;
  pace(replay.pace, vorn_csi_header_load(record).RX_time);
  vorn_live_view_offer(record, length);
  return 0;
}

// 0 to run, 1 to exit with success (help, version), 2 for a usage error.
int parse_options(int argc, char** argv, Options& o) {
  // getopt_long needs the all-zero entry to find the end of the table.
  static const option kLong[] = {{"serve", required_argument, nullptr, 'S'},
                                 {"speed", required_argument, nullptr, 'x'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, kOptVersion},
                                 {nullptr, 0, nullptr, 0}};
  int c = 0;
  while ((c = getopt_long(argc, argv, "S:x:h", kLong, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 'S':
        // An invalid value is still stored, but the return of 2 ends the run before it is used.
        ok = vorn_live_view_listen_valid(optarg);
        o.listen = optarg;
        break;
      case 'x': {
        char* end = nullptr;
        errno = 0;
        o.speed = std::strtod(optarg, &end);
        // Accepts 0 to 1e6. "2.5" passes; "2x" fails because *end is 'x'; "" fails because end
        // stays at optarg; "1e400" fails because strtod sets ERANGE.
        ok = errno == 0 && end != optarg && *end == '\0' && o.speed >= 0 && o.speed <= 1e6;
        break;
      }
      case 'h':
        std::printf(kUsage, argv[0]);
        return 1;
      case kOptVersion:
        std::printf("csi_view %s\n", VORN_VERSION);
        return 1;
      // Covers '?', which getopt_long returns for an unknown option or a missing argument.
      default:
        ok = false;
        break;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad value for -%c: %s\nTry '%s --help'.\n", argv[0], c, optarg, argv[0]);
      return 2;
    }
  }
  // Exactly one operand must remain after the options.
  if (argc - optind != 1) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", argv[0],
                 optind >= argc ? "no input given (FILE or - for standard input)" : "more than one input given",
                 argv[0]);
    return 2;
  }
  o.input = argv[optind];
  return 0;
}

// Feeds the input to the parser until its end, a read error or a stop.
// Returns false on a read error.
bool feed(int fd) {
  static uint8_t chunk[kChunk];
  for (;;) {
    // A signal during a blocking read returns EINTR (no SA_RESTART), and the continue below brings
    // control back to this check.
    if (g_stop.load()) return true;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    // End of input counts as success.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    vorn_csi_parser_buffer_append(chunk, static_cast<uint16_t>(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = parse_options(argc, argv, o);
  // Help or version (1) exits with 0; a usage error exits with 2.
  if (parsed != 0) return parsed == 1 ? 0 : 2;
  const char* prog = argv[0];
  install_stop_handlers();

  const bool from_stdin = o.input == "-";
  const int fd = from_stdin ? STDIN_FILENO : open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open '%s': %s\n", prog, o.input.c_str(), std::strerror(errno));
    return 1;
  }
  Replay replay;
  // Standard input is never paced; records are shown as they arrive.
  replay.pace.speed = from_stdin ? 0 : o.speed;
  if (vorn_csi_parser_init(on_record, &replay, 0) != 0) {
    std::fprintf(stderr, "%s: the record parser could not start\n", prog);
    return 1;
  }
  int status = 0;
  {
    // Leaving this block destroys the scope and stops the view before the parser is deinitialised,
    // whether the view started or not.
    const vorn_live_view_scope view(prog, o.listen);
    if (!view.ok) {
      status = 1;
    } else {
      const bool read_ok = feed(fd);
      if (!read_ok) {
        // errno still holds read's error, because feed returns right after the failed read.
        std::fprintf(stderr, "%s: reading '%s' failed: %s\n", prog, o.input.c_str(), std::strerror(errno));
        status = 1;
      }
      // After this report the loop below keeps the page showing the final counters until a stop
      // signal arrives.
      std::fprintf(stderr, "%s: %s: %llu records; Ctrl-C stops\n", prog, g_stop.load() ? "stopped" : "end of input",
                   static_cast<unsigned long long>(replay.records));
      while (!g_stop.load()) std::this_thread::sleep_for(kNap);
    }
  }
  vorn_csi_parser_deinit(on_record);
  // Only a file this program opened is closed; standard input is left alone.
  if (!from_stdin) close(fd);
  return status;
}
