// csi_capture: brings the Wi-Fi device up through the CSI library, triggers
// CSI for the given stations, writes every record it receives to a capture
// file that lorrel decodes, and puts the device back on Ctrl-C or when done.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_session.h"
#include "vorn/csi_text_parse.h"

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
    "  -a, --address IP       IPv4 address told to the driver for UDP delivery (default none)\n"
    "  -f, --sysfs FILE       sysfs file to read in sysfs mode (default: the driver's usual files)\n"
    "  -s, --station SPEC     trigger CSI for a station; may be repeated. SPEC is\n"
    "                         MAC[;CHANSPECS[;FRAMES[;PERIOD[;DURATION]]]], for example\n"
    "                         \"02:00:00:00:00:01;36/80,149;qos,data;10;0\"\n"
    "                           CHANSPECS  channels as chanspec texts (36, 36/80, 6g1, 6u ...)\n"
    "                           FRAMES     frame names: all beacon action blockack ba rts cts\n"
    "                                      ack data nulldata null qosdata qos qosnull\n"
    "                           PERIOD     trigger period in ms (default 100; 2 or more)\n"
    "                           DURATION   trigger duration in ms (default 0: until removed)\n"
    "  -m, --trigger-mode N   trigger mode sent with every station (default 1: active)\n"
    "  -o, --out FILE         capture file to write (default ./lorrel.bin)\n"
    "  -t, --time SECONDS     stop after this many seconds (default 0: run until Ctrl-C)\n"
    "  -c, --count N          stop after N records (default 0: no limit)\n"
    "  -h, --help             print this text\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) stops the capture: the stations are removed, the\n"
    "receive path is shut down, power save and the radio are put back as they were,\n"
    "and the file is closed. Then decode it with: lorrel FILE\n";

constexpr std::chrono::milliseconds kSettle{100};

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
};

// The capture file and what went into it; written on the receive thread only.
// The file is published once the session is up; records before that are
// not ours (no station is triggered yet) and are dropped.
struct CaptureFile {
  std::atomic<FILE*> file{nullptr};
  uint64_t limit = 0;  // records to keep, 0 for no limit

  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> write_failed{false};
};

int32_t on_record(void* user, uint8_t* record, uint32_t length) {
  auto* out = static_cast<CaptureFile*>(user);
  // Records still arriving after the count was reached are not kept.
  FILE* const file = out->file.load();
  if (file == nullptr || (out->limit > 0 && out->records.load() >= out->limit)) return 0;
  if (std::fwrite(record, 1, length, file) != length) {
    out->write_failed.store(true);
    return -1;
  }
  out->records.fetch_add(1);
  out->bytes.fetch_add(length);
  return 0;
}

bool parse_bandwidth(const char* text, uint8_t& mask) {
  struct Bw {
    const char* mhz;
    uint8_t bit;
  };
  static constexpr Bw kBws[] = {{"5", 0x01}, {"10", 0x02}, {"20", 0x04}, {"40", 0x08},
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
  static const option kLong[] = {
      {"interface", required_argument, nullptr, 'i'}, {"bandwidth", required_argument, nullptr, 'b'},
      {"rx", required_argument, nullptr, 'r'},        {"port", required_argument, nullptr, 'p'},
      {"address", required_argument, nullptr, 'a'},   {"sysfs", required_argument, nullptr, 'f'},
      {"station", required_argument, nullptr, 's'},   {"trigger-mode", required_argument, nullptr, 'm'},
      {"out", required_argument, nullptr, 'o'},       {"time", required_argument, nullptr, 't'},
      {"count", required_argument, nullptr, 'c'},     {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  int c = 0;
  uint64_t v = 0;
  while ((c = getopt_long(argc, argv, "i:b:r:p:a:f:s:m:o:t:c:h", kLong, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 'i': o.itf = optarg; break;
      case 'b': ok = parse_bandwidth(optarg, o.bandwidth); break;
      case 'r':
        ok = std::strcmp(optarg, "socket") == 0 || std::strcmp(optarg, "sysfs") == 0;
        o.rx_mode = std::strcmp(optarg, "sysfs") == 0 ? VORN_CSI_RX_MODE_SYSFS : VORN_CSI_RX_MODE_SOCKET;
        break;
      case 'p': ok = parse_number(optarg, UINT16_MAX, v) && v > 0; o.port = static_cast<uint16_t>(v); break;
      case 'a': ok = is_ipv4_address(optarg); o.address = optarg; break;
      case 'f': o.sysfs = optarg; break;
      case 's': o.stations.emplace_back(); ok = parse_station(optarg, o.stations.back()); break;
      case 'm': ok = parse_number(optarg, UINT8_MAX, v); o.trigger_mode = static_cast<uint8_t>(v); break;
      case 'o': o.out = optarg; break;
      case 't': {
        char* end = nullptr;
        o.seconds = std::strtod(optarg, &end);
        ok = end != optarg && *end == '\0' && o.seconds >= 0;
        break;
      }
      case 'c': ok = parse_number(optarg, UINT64_MAX, v); o.count = v; break;
      case 'h': std::printf(kUsage, argv[0]); return 1;
      default: ok = false; break;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: bad value for -%c%s%s\n", argv[0], c, optarg != nullptr ? ": " : "",
                   optarg != nullptr ? optarg : "");
      std::fprintf(stderr, "Try '%s --help'.\n", argv[0]);
      return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\nTry '%s --help'.\n", argv[0], argv[optind], argv[0]);
    return 2;
  }
  return 0;
}

// Triggers the stations in order and stops at the first one the driver
// refuses; returns how many were triggered.
size_t trigger_stations(const Options& o, const char* prog) {
  size_t done = 0;
  for (const Station& st : o.stations) {
    const int32_t ret = vorn_csi_sta_trigger(st.mac, o.trigger_mode, 0, st.has_frames ? &st.frames : nullptr, st.period,
                                             st.duration, st.has_channels ? &st.channels : nullptr, 0);
    if (ret < 0) {
      std::fprintf(stderr, "%s: triggering CSI failed for %02X:%02X:%02X:%02X:%02X:%02X (%d)\n", prog,
                   st.mac[0], st.mac[1], st.mac[2], st.mac[3], st.mac[4], st.mac[5], ret);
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

bool should_stop(const Options& o, const CaptureFile& out, std::chrono::steady_clock::time_point start) {
  if (vorn_csi_interrupt_count() > 0 || out.write_failed.load()) return true;
  if (o.count > 0 && out.records.load() >= o.count) return true;
  if (o.seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(o.seconds)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = parse_options(argc, argv, o);
  if (parsed != 0) return parsed == 1 ? 0 : 2;

  CaptureFile out;
  out.limit = o.count;
  // Check the output can be written before touching the device, but empty an
  // existing file only once the session is up: a failed start keeps it.
  bool created = false;
  if (!probe_output(o.out, created)) {
    std::fprintf(stderr, "%s: cannot open '%s' for writing: %s\n", argv[0], o.out.c_str(), std::strerror(errno));
    return 1;
  }
  const uint32_t peers = static_cast<uint32_t>(o.stations.size());
  const int32_t ret = vorn_csi_init(o.itf.c_str(), o.bandwidth, peers, o.rx_mode, o.sysfs.empty() ? nullptr : o.sysfs.c_str(),
                                    o.address.empty() ? nullptr : o.address.c_str(), o.port, on_record, &out);
  if (ret != 0) {
    std::fprintf(stderr, "%s: capture session could not start (%d)\n", argv[0], ret);
    if (created) std::remove(o.out.c_str());
    return 1;
  }
  FILE* const file = std::fopen(o.out.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot open '%s' for writing: %s\n", argv[0], o.out.c_str(), std::strerror(errno));
    vorn_csi_deinit();
    return 1;
  }
  out.file.store(file);
  // kill and a closed terminal stop the capture like Ctrl-C, so the device is put back.
  std::signal(SIGTERM, vorn_csi_sigint_handler);
  std::signal(SIGHUP, vorn_csi_sigint_handler);
  const size_t triggered = trigger_stations(o, argv[0]);
  const bool trigger_failed = triggered < o.stations.size();
  const auto start = std::chrono::steady_clock::now();
  while (!trigger_failed && !should_stop(o, out, start)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  remove_stations(o, triggered);
  // Records already on their way when the stations were removed still arrive.
  std::this_thread::sleep_for(kSettle);
  vorn_csi_deinit();  // the receive thread is gone after this; the file is ours again

  const bool close_failed = std::fclose(file) != 0;
  const bool write_failed = out.write_failed.load() || close_failed;
  std::printf("captured %llu records, %llu bytes into '%s'\n", static_cast<unsigned long long>(out.records.load()),
              static_cast<unsigned long long>(out.bytes.load()), o.out.c_str());
  if (write_failed) {
    std::fprintf(stderr, "%s: writing '%s' failed\n", argv[0], o.out.c_str());
    return 1;
  }
  return trigger_failed ? 1 : 0;
}
