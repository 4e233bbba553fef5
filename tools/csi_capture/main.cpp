// csi_capture: brings the Wi-Fi device up through the CSI library, triggers
// CSI for the given stations, writes every record it receives to a capture
// file (or standard output) that lorrel decodes, shows a status line while it
// runs, and puts the device back on Ctrl-C or when done.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "live_view.h"
#include "status.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_session.h"
#include "vorn/csi_statistics.h"
#include "vorn/csi_text_parse.h"
#include "vorn_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: %s [options]\n"
    "Capture live CSI records from the Wi-Fi device into a file that lorrel decodes.\n"
    "\n"
    "  -i, --interface NAME   Wi-Fi interface (default wlan0)\n"
    "  -b, --bandwidth LIST   bandwidths the device must support, in MHz: 20,40,80,160,320\n"
    "                         (default 20)\n"
    "  -r, --rx MODE          how records are delivered: socket (UDP, default) or sysfs\n"
    "  -p, --port N           UDP port to receive on, 1..65535 (default 9999)\n"
    "  -a, --address IP       IPv4 address of this machine the driver sends to; the\n"
    "                         capture receives on it alone (default none: any address)\n"
    "  -f, --sysfs FILE       sysfs file to read in sysfs mode (default: the driver's usual files)\n"
    "  -s, --station SPEC     trigger CSI for a station; at least one, may be repeated.\n"
    "                         SPEC is MAC[;CHANSPECS[;FRAMES[;PERIOD[;DURATION]]]], for example\n"
    "                         \"02:00:00:00:00:01;36/80,149;qos,data;10;0\"\n"
    "                           CHANSPECS  channels as chanspec texts (36, 36/80, 6g1, 6u ...)\n"
    "                           FRAMES     frame names: all beacon action blockack ba rts cts\n"
    "                                      ack data nulldata null qosdata qos qosnull\n"
    "                           PERIOD     trigger period in ms (default 100; 2 or more)\n"
    "                           DURATION   trigger duration in ms (default 0: until removed)\n"
    "  -m, --trigger-mode N   trigger mode sent with every station, 1..255 (default 1: active)\n"
    "  -o, --out FILE         capture file to write (default ./lorrel.bin); '-' writes the\n"
    "                         records to standard output and every message to standard error\n"
    "  -t, --time SECONDS     stop after this many seconds (default 0: run until Ctrl-C)\n"
    "  -c, --count N          stop after N records (default 0: no limit)\n"
    "  -q, --quiet            no status line and no summary line\n"
    "      --status           status line also when standard error is not a terminal\n"
    "  -S, --serve [ADDR:]PORT  serve a live view of the records in a web page while\n"
    "                         capturing (ADDR defaults to 127.0.0.1; see docs/live-view.md)\n"
    "  -h, --help             print this text\n"
    "      --version          print the version\n"
    "\n"
    "While it runs a status line on standard error shows, once a second, the elapsed\n"
    "time, records per second and per station the records received and bad, with the\n"
    "records lost, duplicated and cut short over all stations; a summary line ends the run.\n"
    "Ctrl-C (or SIGTERM, SIGHUP) stops the capture: the stations are removed, the\n"
    "receive path is shut down, power save and the radio are put back as they were,\n"
    "and the file is closed. Then decode it with: lorrel FILE\n"
    "Exit status: 0 records captured; 1 the capture failed or captured nothing; 2 usage error.\n";

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSettle{100};
constexpr std::chrono::milliseconds kTick{10};
constexpr std::chrono::seconds kStatusEvery{1};
constexpr int kOptStatus = 0x100;
constexpr int kOptVersion = 0x101;
constexpr const char* kStdoutName = "-";

struct Station {
  uint8_t mac[6] = {};
  vorn_chanspec_list channels{};
  vorn_fc_mask frames{};
  bool has_channels = false;
  bool has_frames = false;
  uint32_t period = 100;
  uint32_t duration = 0;
};

struct Options {
  std::string itf = "wlan0";
  uint8_t bandwidth = 0x04;
  uint32_t rx_mode = VORN_CSI_RX_MODE_SOCKET;
  uint16_t port = VORN_CSI_DEFAULT_PORT;
  std::string address;
  std::string sysfs;
  std::vector<Station> stations;
  uint8_t trigger_mode = 1;
  std::string out = "./lorrel.bin";
  double seconds = 0;
  uint64_t count = 0;
  bool quiet = false;
  bool status = false;  // status line also when standard error is no terminal
  std::string serve;    // [ADDR:]PORT of the live view, empty for none
};

// Where the kept records go. `error` holds the first failure's errno; the
// receive thread writes, the main thread flushes and closes.
struct Output {
  std::string name;  // for messages
  std::string path;  // empty for standard output
  FILE* file = nullptr;
  bool created = false;  // the file did not exist before this run
  std::atomic<int> error{0};

  void fail(int err) {
    int none = 0;
    error.compare_exchange_strong(none, err != 0 ? err : EIO);
  }
  bool write(const uint8_t* data, uint32_t length) {
    if (std::fwrite(data, 1, length, file) == length) return true;
    fail(errno);
    return false;
  }
  void flush() {
    if (std::fflush(file) != 0) fail(errno);
  }
  void close() {
    if (file != nullptr && std::fclose(file) != 0) fail(errno);
    file = nullptr;
  }
};

// The capture in progress. Records reach `on_record` on the library's receive
// thread; nothing is kept before the output is open and the stations are ours.
struct Capture {
  Output& out;
  uint64_t limit = 0;  // records to keep, 0 for no limit
  std::atomic<bool> accepting{false};
  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> bytes{0};
};

// Set by the stop signals from the start on, so a stop during bring-up
// still unwinds; once the session is up the library counts SIGINT itself.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int) { g_stop_signal = 1; }

bool stop_requested() { return g_stop_signal != 0 || vorn_csi_interrupt_count() > 0; }

int32_t on_record(void* user, uint8_t* record, uint32_t length) {
  auto& cap = *static_cast<Capture*>(user);
  vorn_live_view_offer(record, length);  // copies at most a few records a second, never waits
  // Records still arriving after the count was reached are not kept.
  if (!cap.accepting.load() || (cap.limit > 0 && cap.records.load() >= cap.limit)) return 0;
  // Every consumer of a kept record is handed it here.
  if (!cap.out.write(record, length)) return -1;
  cap.records.fetch_add(1);
  cap.bytes.fetch_add(length);
  return 0;
}

bool parse_bandwidth(const char* text, uint8_t& mask) {
  struct Bw {
    const char* mhz;
    uint8_t bit;
  };
  static constexpr Bw kBws[] = {{"5", 0x01},  {"10", 0x02},  {"20", 0x04}, {"40", 0x08},
                                {"80", 0x10}, {"160", 0x20}, {"320", 0x40}};
  mask = 0;
  std::string list(text);
  size_t pos = 0;
  while (pos <= list.size()) {
    const size_t end = std::min(list.find(',', pos), list.size());
    const std::string item = list.substr(pos, end - pos);
    bool known = false;
    for (const Bw& b : kBws) {
      if (item == b.mhz) {
        mask |= b.bit;
        known = true;
      }
    }
    if (!known) return false;
    pos = end + 1;
  }
  return mask != 0;
}

bool parse_number(const char* text, uint64_t max, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
  value = v;
  return true;
}

// The driver sends its datagrams to this address; anything else would make
// the capture silently receive nothing.
bool is_ipv4_address(const char* text) {
  in_addr addr{};
  return inet_pton(AF_INET, text, &addr) == 1;
}

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    const size_t end = text.find(';', pos);
    fields.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return fields;
    pos = end + 1;
  }
}

// The library parser reports an unknown frame name and goes on without it; a
// capture that silently drops a mistyped name would trigger on the wrong
// frames, so every name must select at least one frame here.
bool all_frame_names_known(const std::string& list) {
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = std::min(list.find_first_of(", ", pos), list.size());
    if (end > pos) {
      vorn_fc_mask one{};
      const std::string name = list.substr(pos, end - pos);
      if (vorn_csi_util_parse_fc_mask_list(name.c_str(), &one) != 0) return false;
      if (std::all_of(std::begin(one.mask), std::end(one.mask), [](uint16_t w) { return w == 0; })) return false;
    }
    pos = end + 1;
  }
  return true;
}

// Six groups of one or two hex digits joined by ':' and nothing else. The
// library scan also takes "-2", "0x2" or "100" for a byte and keeps the low
// 8 bits, which would trigger a station other than the one typed.
bool is_plain_mac(const std::string& text) {
  int groups = 0;
  size_t pos = 0;
  for (;;) {
    size_t digits = 0;
    while (pos + digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos + digits]))) ++digits;
    if (digits < 1 || digits > 2) return false;
    pos += digits;
    if (++groups == 6) return pos == text.size();
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;
  }
}

bool parse_station(const char* text, Station& st) {
  const std::vector<std::string> f = split_fields(text);
  if (f.size() > 5 || !is_plain_mac(f[0]) || vorn_csi_util_mac_string_to_array(f[0].c_str(), st.mac) != 0) return false;
  if (f.size() > 1 && !f[1].empty()) {
    if (vorn_csi_util_parse_channel_list(f[1].c_str(), &st.channels, VORN_CHANSPEC_LIST_MAX) <= 0) return false;
    st.has_channels = true;
  }
  if (f.size() > 2 && !f[2].empty()) {
    if (!all_frame_names_known(f[2]) || vorn_csi_util_parse_fc_mask_list(f[2].c_str(), &st.frames) != 0) return false;
    st.has_frames = true;
  }
  uint64_t v = 0;
  if (f.size() > 3 && !f[3].empty()) {
    if (!parse_number(f[3].c_str(), UINT32_MAX, v)) return false;
    st.period = static_cast<uint32_t>(v);
  }
  if (f.size() > 4 && !f[4].empty()) {
    if (!parse_number(f[4].c_str(), UINT32_MAX, v)) return false;
    st.duration = static_cast<uint32_t>(v);
  }
  return true;
}

// 0 to run, 1 to exit with success (help), 2 for a usage error.
int parse_options(int argc, char** argv, Options& o) {
  static const option kLong[] = {{"interface", required_argument, nullptr, 'i'},
                                 {"bandwidth", required_argument, nullptr, 'b'},
                                 {"rx", required_argument, nullptr, 'r'},
                                 {"port", required_argument, nullptr, 'p'},
                                 {"address", required_argument, nullptr, 'a'},
                                 {"sysfs", required_argument, nullptr, 'f'},
                                 {"station", required_argument, nullptr, 's'},
                                 {"trigger-mode", required_argument, nullptr, 'm'},
                                 {"out", required_argument, nullptr, 'o'},
                                 {"time", required_argument, nullptr, 't'},
                                 {"count", required_argument, nullptr, 'c'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"status", no_argument, nullptr, kOptStatus},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"serve", required_argument, nullptr, 'S'},
                                 {"version", no_argument, nullptr, kOptVersion},
                                 {nullptr, 0, nullptr, 0}};
  int c = 0;
  uint64_t v = 0;
  while ((c = getopt_long(argc, argv, "i:b:r:p:a:f:s:m:o:t:c:qhS:", kLong, nullptr)) != -1) {
    bool ok = true;
    const char* hint = nullptr;
    switch (c) {
      case 'i':
        o.itf = optarg;
        break;
      case 'b':
        ok = parse_bandwidth(optarg, o.bandwidth);
        break;
      case 'r':
        ok = std::strcmp(optarg, "socket") == 0 || std::strcmp(optarg, "sysfs") == 0;
        o.rx_mode = std::strcmp(optarg, "sysfs") == 0 ? VORN_CSI_RX_MODE_SYSFS : VORN_CSI_RX_MODE_SOCKET;
        break;
      case 'p':
        ok = parse_number(optarg, UINT16_MAX, v) && v > 0;
        o.port = static_cast<uint16_t>(v);
        break;
      case 'a':
        ok = is_ipv4_address(optarg);
        o.address = optarg;
        break;
      case 'f':
        o.sysfs = optarg;
        break;
      case 's':
        o.stations.emplace_back();
        ok = parse_station(optarg, o.stations.back());
        break;
      case 'm':
        // Trigger mode 0 tells the firmware to remove the station.
        ok = parse_number(optarg, UINT8_MAX, v);
        if (ok && v == 0) {
          ok = false;
          hint = "trigger mode 0 removes a station and captures nothing; 1 triggers actively";
        }
        o.trigger_mode = static_cast<uint8_t>(v);
        break;
      case 'o':
        ok = optarg[0] != '\0';
        o.out = optarg;
        break;
      case 't': {
        char* end = nullptr;
        o.seconds = std::strtod(optarg, &end);
        ok = end != optarg && *end == '\0' && o.seconds >= 0;
        break;
      }
      case 'c':
        ok = parse_number(optarg, UINT64_MAX, v);
        o.count = v;
        break;
      case 'q':
        o.quiet = true;
        break;
      case kOptStatus:
        o.status = true;
        break;
      case 'S':
        ok = vorn_live_view_listen_valid(optarg);
        o.serve = optarg;
        break;
      case 'h':
        std::printf(kUsage, argv[0]);
        return 1;
      case kOptVersion:
        std::printf("csi_capture %s\n", VORN_VERSION);
        return 1;
      default:
        ok = false;
        break;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad value for -%c%s%s\n", argv[0], c, optarg != nullptr ? ": " : "",
                   optarg != nullptr ? optarg : "");
      if (hint != nullptr) std::fprintf(stderr, "%s: %s\n", argv[0], hint);
      std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
      return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\nTry '%s --help'.\n", argv[0], argv[optind], argv[0]);
    return 2;
  }
  if (o.stations.empty()) {
    std::fprintf(stderr,
                 "%s: no station to capture: add --station MAC (for example --station 02:00:00:00:00:01)\n"
                 "Try '%s --help'.\n",
                 argv[0], argv[0]);
    return 2;
  }
  return 0;
}

// Stop signals are caught from the start: a stop during bring-up then ends
// the run through the normal shut-down, which puts the device back. A reader
// of the output that goes away makes writes fail instead of killing us.
void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// Triggers the stations in order and stops at the first one the driver
// refuses; returns how many were triggered.
size_t trigger_stations(const Options& o, const char* prog) {
  size_t done = 0;
  for (const Station& st : o.stations) {
    const int32_t ret = vorn_csi_sta_trigger(st.mac, o.trigger_mode, 0, st.has_frames ? &st.frames : nullptr, st.period,
                                             st.duration, st.has_channels ? &st.channels : nullptr, 0);
    if (ret < 0) {
      std::fprintf(stderr, "%s: triggering CSI failed for %02X:%02X:%02X:%02X:%02X:%02X (%d)\n", prog, st.mac[0],
                   st.mac[1], st.mac[2], st.mac[3], st.mac[4], st.mac[5], ret);
      return done;
    }
    ++done;
  }
  return done;
}

void remove_stations(const Options& o, size_t triggered) {
  for (size_t i = 0; i < triggered; ++i) vorn_csi_sta_remove(o.stations[i].mac);
}

// Opens the output for writing without emptying it; `created` tells whether
// it did not exist before.
bool probe_output(const std::string& path, bool& created) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Standard output becomes the record stream; everything printed to it from
// now on (the library's messages included) goes to standard error instead.
bool take_standard_output(Output& out, const char* prog) {
  if (isatty(STDOUT_FILENO) != 0) {
    std::fprintf(stderr, "%s: --out - writes binary records; redirect standard output to a file or a pipe\n", prog);
    return false;
  }
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (out.file = fdopen(fd, "wb")) == nullptr) {
    std::fprintf(stderr, "%s: cannot write records to standard output: %s\n", prog, std::strerror(errno));
    return false;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // messages keep their order with ours
  return true;
}

// Checks that the output can be written before the device is touched; an
// existing file is emptied only once the session is up, so a failed start keeps it.
bool prepare_output(const Options& o, Output& out, const char* prog) {
  if (o.out == kStdoutName) {
    out.name = "standard output";
    return take_standard_output(out, prog);
  }
  out.name = "'" + o.out + "'";
  out.path = o.out;
  if (!probe_output(o.out, out.created)) {
    std::fprintf(stderr, "%s: cannot open '%s' for writing: %s\n", prog, o.out.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool open_output(Output& out, const char* prog) {
  if (out.file != nullptr) return true;
  out.file = std::fopen(out.path.c_str(), "wb");
  if (out.file == nullptr) {
    std::fprintf(stderr, "%s: cannot open %s for writing: %s\n", prog, out.name.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// A file this run created and never filled is not left behind.
void discard_output(Output& out) {
  out.close();
  if (out.created) std::remove(out.path.c_str());
}

// The library logs a failed bind and goes on, which would capture nothing:
// the port (and address) must be ours before the device is touched.
bool receive_port_free(const Options& o, const char* prog) {
  if (o.rx_mode != VORN_CSI_RX_MODE_SOCKET) return true;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(o.port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!o.address.empty()) inet_pton(AF_INET, o.address.c_str(), &a.sin_addr);
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const int err = errno;
  if (fd >= 0) close(fd);
  if (ok) return true;
  if (err == EADDRINUSE) {
    std::fprintf(stderr, "%s: UDP port %u is already in use; choose another with --port\n", prog, o.port);
  } else {
    std::fprintf(stderr, "%s: cannot receive on UDP %s:%u: %s; --address must be an address of this machine\n", prog,
                 o.address.empty() ? "*" : o.address.c_str(), o.port, std::strerror(err));
  }
  return false;
}

std::string interface_names() {
  std::string names;
  if (struct if_nameindex* list = if_nameindex()) {
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i)
      names += std::string(names.empty() ? "" : " ") + i->if_name;
    if_freenameindex(list);
  }
  return names.empty() ? "none found" : names;
}

// One question to the driver before the bring-up, which would otherwise ask
// some thirty more of an interface that cannot answer.
bool interface_answers(const Options& o, const char* prog) {
  char version[256] = {};
  uint32_t len = sizeof version;
  if (vorn_qdv_cmd(o.itf.c_str(), QDV_CMD_GET_VAR, "ver", version, &len) >= 0) return true;
  std::fflush(stdout);
  std::fprintf(stderr,
               "%s: interface '%s' does not answer as the Wi-Fi device; choose it with --interface NAME "
               "(interfaces here: %s)\n",
               prog, o.itf.c_str(), interface_names().c_str());
  return false;
}

bool time_is_up(const Options& o, Clock::time_point start) {
  return o.seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(o.seconds);
}

bool should_stop(const Options& o, const Capture& cap, Clock::time_point start) {
  return stop_requested() || cap.out.error.load() != 0 || (o.count > 0 && cap.records.load() >= o.count) ||
         time_is_up(o, start);
}

// The status line, at most once a second.
struct StatusLine {
  bool live = false;     // print while running
  bool summary = false;  // print the last line
  Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  uint64_t last_total = 0;

  void print(const char* prog, const char* lead, double rate, const vorn_csi_statistics_table& t) const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%s: %s%s\n", prog, lead,
                 capture_status_text(elapsed, rate, t, vorn_csi_data_counters_get()).c_str());
  }
  void tick(const char* prog) {
    const Clock::time_point now = Clock::now();
    if (!live || now - last < kStatusEvery) return;
    const vorn_csi_statistics_table t = vorn_csi_statistics_snapshot();
    const uint64_t total = capture_status_total(t);
    print(prog, "", static_cast<double>(total - last_total) / std::chrono::duration<double>(now - last).count(), t);
    last = now;
    last_total = total;
  }
  void finish(const char* prog) const {
    if (!summary) return;
    const vorn_csi_statistics_table t = vorn_csi_statistics_snapshot();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    print(prog, "done, ", elapsed > 0 ? static_cast<double>(capture_status_total(t)) / elapsed : 0.0, t);
  }
};

// Runs an up session: triggers the stations, keeps records until told to
// stop, removes the stations and takes the session down. False when a
// station could not be triggered.
bool run_session(const Options& o, Capture& cap, StatusLine& status, const char* prog) {
  const size_t triggered = stop_requested() ? 0 : trigger_stations(o, prog);
  const bool trigger_failed = !stop_requested() && triggered < o.stations.size();
  if (!trigger_failed && !stop_requested()) {
    std::fprintf(stderr, "%s: capturing from %zu station(s) on %s; Ctrl-C stops\n", prog, triggered, o.itf.c_str());
  }
  status.start = status.last = Clock::now();
  while (!trigger_failed && !should_stop(o, cap, status.start)) {
    std::this_thread::sleep_for(kTick);
    cap.out.flush();  // a reader of the stream gets records as they come
    status.tick(prog);
  }
  remove_stations(o, triggered);
  // Records already on their way when the stations were removed still arrive.
  std::this_thread::sleep_for(kSettle);
  vorn_csi_deinit();  // the receive thread is gone after this; the output is ours again
  return !trigger_failed;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = parse_options(argc, argv, o);
  if (parsed != 0) return parsed == 1 ? 0 : 2;
  const char* prog = argv[0];
  install_stop_handlers();
  const vorn_live_view_scope view(prog, o.serve);  // serves until main returns
  if (!view.ok) return 1;

  Output out;
  if (!prepare_output(o, out, prog)) return 1;
  if (!receive_port_free(o, prog) || !interface_answers(o, prog)) {
    discard_output(out);
    return 1;
  }
  Capture cap{out, o.count};
  std::fprintf(stderr, "%s: bringing up %s\n", prog, o.itf.c_str());
  const int32_t ret = vorn_csi_init(o.itf.c_str(), o.bandwidth, static_cast<uint32_t>(o.stations.size()), o.rx_mode,
                                    o.sysfs.empty() ? nullptr : o.sysfs.c_str(),
                                    o.address.empty() ? nullptr : o.address.c_str(), o.port, on_record, &cap);
  if (ret != 0) {
    std::fprintf(stderr, "%s: capture session could not start (%d)\n", prog, ret);
    discard_output(out);
    return 1;
  }
  if (!open_output(out, prog)) {
    vorn_csi_deinit();
    return 1;
  }
  cap.accepting.store(true);
  StatusLine status;
  status.summary = !o.quiet;
  status.live = !o.quiet && (o.status || isatty(STDERR_FILENO) != 0);
  const bool triggered = run_session(o, cap, status, prog);

  out.close();
  std::fflush(stdout);
  status.finish(prog);
  std::printf("captured %llu records, %llu bytes into %s\n", static_cast<unsigned long long>(cap.records.load()),
              static_cast<unsigned long long>(cap.bytes.load()), out.name.c_str());
  if (const int err = out.error.load(); err != 0) {
    std::fprintf(stderr, "%s: writing %s failed: %s\n", prog, out.name.c_str(), std::strerror(err));
    return 1;
  }
  if (!triggered) return 1;
  if (cap.records.load() == 0) {
    std::fprintf(stderr, "%s: no record arrived; check that the stations are associated and in range\n", prog);
    return 1;
  }
  return 0;
}
