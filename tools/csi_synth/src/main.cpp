// csi_synth: writes a synthetic CSI capture file.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "csi_synth/synth.h"
#include <vorn_version.h>

namespace {

constexpr const char* kProgram = "csi_synth";

// Printed through printf with the program name filling %s, so a literal percent sign in this text
// would have to be doubled.
constexpr const char* kUsage =
    "Usage: %s --out FILE [options]\n"
    "Writes a synthetic capture of CSI records, deterministic for a given seed.\n"
    "\n"
    "Stations and records:\n"
    "  -o, --out FILE              capture file to write (required)\n"
    "  -n, --records N             records to write, duplicates included (default 100)\n"
    "  -S, --stations N            stations taking turns, 1..255 (default 1); station i has\n"
    "                              MAC 02:00:00:00:00:(i+1)\n"
    "  -F, --format F[,F...]       data format 0..5 (default 1; 0 is read as 1)\n"
    "  -B, --bw MHZ[,MHZ...]       bandwidth 20, 40, 80 or 160: 64, 128, 256 or 512\n"
    "                              subcarriers (default 20)\n"
    "      --subcarriers N         subcarrier count instead of the bandwidth's\n"
    "      --nsts N[,N...]         space-time streams 0..4 (default 1)\n"
    "      --nrx N[,N...]          receive chains 0..4 (default 1)\n"
    "                              (a list gives station i the value i modulo its length)\n"
    "      --features N            features field; bit 0 orders subcarriers -h..h\n"
    "      --trigger-mode N        trigger_mode field (default 0)\n"
    "      --no-checksum           write data_checksum 0 (no checksum)\n"
    "      --header-len N          header_len field (default 80; the header stays 80 bytes)\n"
    "      --pad BYTES             zero bytes after the data words, a multiple of 4\n"
    "  -s, --seed S                random seed (default 1)\n"
    "      --first-id N            running number of the first record (default 1)\n"
    "      --tsf-start US          RX_time of station 0's first record (default 1000000;\n"
    "                              station i starts i*1000 us later)\n"
    "      --interval US           TSF interval of each station (default 10000)\n"
    "      --jitter US             random TSF jitter up to US (default 0)\n"
    "\n"
    "Channel (multipath: a few delayed paths, slow drift, noise):\n"
    "      --taps N                paths 1..8 (default 4)\n"
    "      --delay-ns NS           longest echo delay (default 200)\n"
    "      --amplitude A           RMS coefficient magnitude (default 600)\n"
    "      --noise R               noise relative to the amplitude (default 0.02)\n"
    "\n"
    "Events (\"every N\" hits records N, 2N, ... counted from 1):\n"
    "      --gap-every N[:K]       skip K running numbers (default 1) before every Nth record\n"
    "      --dup-every N           every Nth record repeats the previous one byte for byte\n"
    "      --tsf-step N:DELTA      add DELTA us (negative: backwards) to the TSF of every\n"
    "                              Nth record's station from there on\n"
    "      --error-every N[:CODE]  error code on every Nth record (default: cycle through\n"
    "                              21, 2, 30, 36, 1)\n"
    "      --bad-checksum-every N  wrong checksum on every Nth record\n"
    "      --garbage N[:BYTES]     garbage bytes (default 3) before every Nth record\n"
    "      --no-data-every N       every Nth record has no data (0 subcarriers, data_bytes 0)\n"
    "      --short-every N         every Nth record is one data word short (malformed)\n"
    "      --split-last[=BYTES]    cut the last record to BYTES (default half of it)\n"
    "\n"
    "Output:\n"
    "      --list                  print one line per record written\n"
    "  -h, --help                  show this help\n"
    "      --version               show the package version\n";

// Column header for --list; print_list writes one row per RecordInfo in this column order.
constexpr const char* kListHead =
    "index,offset,length,written,garbage,station,global_id,rx_time,error,checksum,event\n";

// Long-only options take values from 1000 up so they never collide with the option letters that
// getopt_long returns for the short options.
enum Opt : int {
  kOptSubcarriers = 1000,
  kOptNsts,
  kOptNrx,
  kOptFeatures,
  kOptTrigger,
  kOptNoChecksum,
  kOptFirstId,
  kOptTsfStart,
  kOptInterval,
  kOptJitter,
  kOptTaps,
  kOptDelay,
  kOptAmplitude,
  kOptNoise,
  kOptGap,
  kOptDup,
  kOptTsfStep,
  kOptError,
  kOptBadChecksum,
  kOptGarbage,
  kOptSplit,
  kOptList,
  kOptNoData,
  kOptShort,
  kOptHeaderLen,
  kOptPad,
  kOptVersion,
};

// Short options return their letter and long-only options their Opt value; option_name stops at
// the all-null entry through its null name. Because --split-last takes an optional argument, a
// byte count must be attached as --split-last=BYTES.
constexpr option kOptions[] = {
    {"out", required_argument, nullptr, 'o'},
    {"records", required_argument, nullptr, 'n'},
    {"stations", required_argument, nullptr, 'S'},
    {"format", required_argument, nullptr, 'F'},
    {"bw", required_argument, nullptr, 'B'},
    {"seed", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"subcarriers", required_argument, nullptr, kOptSubcarriers},
    {"nsts", required_argument, nullptr, kOptNsts},
    {"nrx", required_argument, nullptr, kOptNrx},
    {"features", required_argument, nullptr, kOptFeatures},
    {"trigger-mode", required_argument, nullptr, kOptTrigger},
    {"no-checksum", no_argument, nullptr, kOptNoChecksum},
    {"first-id", required_argument, nullptr, kOptFirstId},
    {"tsf-start", required_argument, nullptr, kOptTsfStart},
    {"interval", required_argument, nullptr, kOptInterval},
    {"jitter", required_argument, nullptr, kOptJitter},
    {"taps", required_argument, nullptr, kOptTaps},
    {"delay-ns", required_argument, nullptr, kOptDelay},
    {"amplitude", required_argument, nullptr, kOptAmplitude},
    {"noise", required_argument, nullptr, kOptNoise},
    {"gap-every", required_argument, nullptr, kOptGap},
    {"dup-every", required_argument, nullptr, kOptDup},
    {"tsf-step", required_argument, nullptr, kOptTsfStep},
    {"error-every", required_argument, nullptr, kOptError},
    {"bad-checksum-every", required_argument, nullptr, kOptBadChecksum},
    {"garbage", required_argument, nullptr, kOptGarbage},
    {"split-last", optional_argument, nullptr, kOptSplit},
    {"list", no_argument, nullptr, kOptList},
    {"no-data-every", required_argument, nullptr, kOptNoData},
    {"short-every", required_argument, nullptr, kOptShort},
    {"header-len", required_argument, nullptr, kOptHeaderLen},
    {"pad", required_argument, nullptr, kOptPad},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// Everything the command line sets; stations are built from it at the end.
// Per-station values given as "A,B,C": station i takes value i modulo the count.
struct PerStation {
  // Each list starts with one value, so taking i modulo its size never divides by zero; parse_list
  // replaces a list only when every item parses.
  std::vector<uint16_t> format{1}, bandwidth{20}, sts{1}, rx{1};
};

struct Options {
  const char* out = nullptr;
  PerStation per_station{};
  uint32_t stations = 1;
  // Template that build_stations copies into every station; only the per-station values, the MACs,
  // the RSSI and the TSF start are overwritten.
  csi_synth::StationConfig station{};
  csi_synth::CaptureConfig capture{};
  // Kept outside the station template because build_stations staggers it by 1000 us per station
  // index.
  uint64_t tsf_start = 1000000;
  bool tsf_start_set = false;
  bool list = false;
};

// Base 0 accepts decimal, 0x hex and leading-0 octal. Empty text, trailing characters, overflow
// reported through errno and values outside lo..hi all fail: "0x10" gives 16, "10k" fails.
bool parse_i64(const char* text, int64_t lo, int64_t hi, int64_t& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The cast follows the range check; every caller here passes a range that fits its target type, so
// nothing is truncated.
template <typename T>
bool parse_num(const char* text, int64_t lo, int64_t hi, T& out) {
  int64_t v = 0;
  if (!parse_i64(text, lo, hi, v)) return false;
  out = static_cast<T>(v);
  return true;
}

// The negated range test also rejects NaN, and errno catches overflow; "inf" fails the upper
// bound.
bool parse_real(const char* text, double lo, double hi, double& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno || *end || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

// "A" or "A,B,...": up to 255 values, each within lo..hi.
bool parse_list(const char* text, int64_t lo, int64_t hi, std::vector<uint16_t>& out) {
  if (!text) return false;
  std::vector<uint16_t> values;
  const std::string_view all(text);
  size_t pos = 0;
  // Each pass takes the text up to the next comma or the end. An empty item, as in "1,,2" or a
  // trailing comma, fails in parse_num. After the last item pos is size + 1, which ends the loop.
  while (pos <= all.size() && values.size() < 255) {
    const size_t comma = std::min(all.find(',', pos), all.size());
    const std::string item(all.substr(pos, comma - pos));
    uint16_t v = 0;
    if (!parse_num(item.c_str(), lo, hi, v)) return false;
    values.push_back(v);
    pos = comma + 1;
  }
  if (pos <= all.size()) return false;  // more than 255 values
  out = std::move(values);
  return true;
}

// parse_list lets any 16-bit value through, so values such as 30 that bandwidth_mask does not know
// are rejected here.
bool all_bandwidths_known(const std::vector<uint16_t>& mhz) {
  for (uint16_t v : mhz)
    if (!csi_synth::bandwidth_mask(v)) return false;
  return true;
}

// "N" or "N:V": the period and, when given, the value after the colon.
template <typename T>
bool parse_every(const char* text, uint32_t& every, int64_t lo, int64_t hi, T& value, bool value_required) {
  // Without a colon only the period is parsed and the value keeps its default. With a colon, the
  // text before it is copied into a NUL-terminated buffer, which caps that part at 31 characters.
  // For example, "5:-200" gives period 5 and value -200, while a bare "5" fails when the value is
  // required.
  const char* colon = text ? std::strchr(text, ':') : nullptr;
  if (!colon) return !value_required && parse_num(text, 1, UINT32_MAX, every);
  char head[32];
  const size_t n = static_cast<size_t>(colon - text);
  if (n == 0 || n >= sizeof head) return false;
  std::memcpy(head, text, n);
  head[n] = '\0';
  return parse_num(head, 1, UINT32_MAX, every) && parse_num(colon + 1, lo, hi, value);
}

// Stores one parsed option into the station template or the capture configuration and returns
// false for a rejected argument. Values that may differ per station go into per_station for
// build_stations.
bool apply_option(Options& o, int opt, const char* arg) {
  csi_synth::StationConfig& st = o.station;
  csi_synth::CaptureConfig& cap = o.capture;
  csi_synth::ChannelModel& ch = st.channel_model;
  switch (opt) {
    case 'o':
      o.out = arg;
      return true;
    case 'n':
      // The cap keeps the record count within the int32_t that write_capture returns.
      return parse_num(arg, 0, INT32_MAX, cap.records);
    case 'S':
      return parse_num(arg, 1, 255, o.stations);
    case 'F':
      return parse_list(arg, 0, 5, o.per_station.format);
    case 'B':
      return parse_list(arg, 0, 0xFFFF, o.per_station.bandwidth) && all_bandwidths_known(o.per_station.bandwidth);
    case 's':
      return parse_num(arg, 0, INT64_MAX, cap.seed);
    case kOptSubcarriers:
      // Applies to every station; check_station later rejects any station whose data section would
      // exceed 65535 bytes.
      return parse_num(arg, 1, 0xFFFF, st.subcarriers);
    case kOptNsts:
      return parse_list(arg, 0, csi_synth::kMaxStreams, o.per_station.sts);
    case kOptNrx:
      return parse_list(arg, 0, csi_synth::kMaxStreams, o.per_station.rx);
    case kOptFeatures:
      return parse_num(arg, 0, 0xFFFF, st.features);
    case kOptTrigger:
      return parse_num(arg, 0, 0xFF, st.trigger_mode);
    case kOptNoChecksum:
      st.checksum = false;
      return true;
    case kOptFirstId:
      return parse_num(arg, 0, UINT32_MAX, cap.first_id);
    case kOptTsfStart:
      o.tsf_start_set = true;
      return parse_num(arg, 0, INT64_MAX, o.tsf_start);
    case kOptInterval:
      return parse_num(arg, 0, UINT32_MAX, st.tsf_interval);
    case kOptJitter:
      return parse_num(arg, 0, UINT32_MAX, st.tsf_jitter);
    case kOptTaps:
      return parse_num(arg, 1, 8, ch.taps);
    case kOptDelay:
      return parse_real(arg, 0, 1e6, ch.max_delay_ns);
    case kOptAmplitude:
      return parse_real(arg, 0, 1e9, ch.amplitude);
    case kOptNoise:
      return parse_real(arg, 0, 1e3, ch.noise);
    case kOptGap:
      // A gap size of 0 is accepted. The period starts at 1, because 0 would switch the event off.
      return parse_every(arg, cap.gap_every, 0, 0xFFFF, cap.gap_size, false);
    case kOptDup:
      return parse_num(arg, 1, UINT32_MAX, cap.dup_every);
    case kOptTsfStep:
      return parse_every(arg, cap.tsf_step_every, INT32_MIN, INT32_MAX, cap.tsf_step, true);
    case kOptError:
      // The code starts at 1 because an error_code of 0 selects the cycle of codes.
      return parse_every(arg, cap.error_every, 1, 0xFFFF, cap.error_code, false);
    case kOptBadChecksum:
      return parse_num(arg, 1, UINT32_MAX, cap.bad_checksum_every);
    case kOptGarbage:
      return parse_every(arg, cap.garbage_every, 0, 65536, cap.garbage_bytes, false);
    case kOptSplit:
      cap.split_last = true;
      // 65614 is 80 + 65535 - 1, one byte less than the longest possible record; generate also
      // limits the kept bytes to the last record's length less one. Without an argument split_keep
      // stays 0, which means half.
      return !arg || parse_num(arg, 1, 65614, cap.split_keep);
    case kOptList:
      o.list = true;
      return true;
    case kOptNoData:
      return parse_num(arg, 1, UINT32_MAX, cap.no_data_every);
    case kOptShort:
      return parse_num(arg, 1, UINT32_MAX, cap.short_data_every);
    case kOptHeaderLen:
      return parse_num(arg, 0, 0xFFFF, st.header_len);
    case kOptPad:
      return parse_num(arg, 0, 0xFFFC, st.extra_data_bytes) && st.extra_data_bytes % 4 == 0;
    default:
      return false;
  }
}

// Must run after all options are parsed. For example, --bw 20,40 with 3 stations gives 20, 40 and
// 20 MHz, and station i starts its TSF i * 1000 us after the base.
void build_stations(Options& o) {
  for (uint32_t i = 0; i < o.stations; ++i) {
    csi_synth::StationConfig s = o.station;
    const csi_synth::StationConfig d = csi_synth::make_station(i);
    s.mac = d.mac;
    s.bsscfg_mac = d.bsscfg_mac;
    s.rssi = d.rssi;
    s.tsf_start = (o.tsf_start_set ? o.tsf_start : 1000000) + uint64_t{i} * 1000;
    const PerStation& p = o.per_station;
    s.format = static_cast<uint8_t>(p.format[i % p.format.size()]);
    s.bandwidth_mhz = p.bandwidth[i % p.bandwidth.size()];
    s.sts_streams = static_cast<uint8_t>(p.sts[i % p.sts.size()]);
    s.rx_streams = static_cast<uint8_t>(p.rx[i % p.rx.size()]);
    o.capture.stations.push_back(s);
  }
}

// Only one name per record, and the first match wins: a duplicate of a bad-checksum record is
// listed as duplicate, and a cut last record that is also short is listed as split. Error codes
// and no-data records get no name, though the error column shows the code.
const char* event_name(const csi_synth::RecordInfo& r) {
  if (r.duplicate) return "duplicate";
  if (r.bad_checksum) return "bad_checksum";
  if (r.written < r.length) return "split";
  if (r.short_data) return "short";
  return "";
}

void print_list(const std::vector<csi_synth::RecordInfo>& log) {
  std::fputs(kListHead, stdout);
  for (size_t i = 0; i < log.size(); ++i) {
    const auto& r = log[i];
    // offset and rx_time are 64-bit, hence PRIu64; the data checksum is shown as four hex digits.
    std::printf("%zu,%" PRIu64 ",%u,%u,%u,%u,%u,%" PRIu64 ",%u,0x%04X,%s\n", i, r.offset, r.length, r.written,
                r.garbage_before, r.station, r.global_id, r.rx_time, r.error, r.data_checksum, event_name(r));
  }
}

// Finds the long name for a getopt result so error messages can show it; short options match
// because their table entry's val is the letter.
const char* option_name(int opt) {
  for (const option& o : kOptions)
    if (o.name && o.val == opt) return o.name;
  return "?";
}

}  // namespace

// Exit status is 0 for success, help or version, 2 for a bad command line and 1 when writing the
// capture fails.
int main(int argc, char** argv) {
  Options o;
  int opt = 0;
  // For an unknown option or a missing argument, getopt_long prints its own message and returns
  // '?', so only values that apply_option rejects get the extra invalid-value line.
  while ((opt = getopt_long(argc, argv, "o:n:S:F:B:s:h", kOptions, nullptr)) != -1) {
    if (opt == 'h') {
      std::printf(kUsage, kProgram);
      return 0;
    }
    if (opt == kOptVersion) {
      std::printf("%s %s\n", kProgram, VORN_VERSION);
      return 0;
    }
    if (opt == '?' || !apply_option(o, opt, optarg)) {
      if (opt != '?')
        std::fprintf(stderr, "%s: invalid value '%s' for --%s\n", kProgram, optarg ? optarg : "", option_name(opt));
      std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
      return 2;
    }
  }
  // Rejects a missing --out and any leftover positional argument, naming the first one.
  if (!o.out || optind < argc) {
    std::fprintf(stderr, optind < argc ? "%s: unexpected argument '%s'\n" : "%s: --out FILE is required\n", kProgram,
                 optind < argc ? argv[optind] : "");
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return 2;
  }
  build_stations(o);

  std::vector<csi_synth::RecordInfo> log;
  // errno is cleared first so that strerror is added only when write_capture itself set errno, and
  // only for open and write failures.
  errno = 0;
  const int32_t r = csi_synth::write_capture(o.out, o.capture, o.list ? &log : nullptr);
  if (r < 0) {
    const bool system_error = (r == csi_synth::kOpenFailed || r == csi_synth::kWriteFailed) && errno != 0;
    std::fprintf(stderr, "%s: %s: %s%s%s\n", kProgram, o.out, csi_synth::result_text(r), system_error ? ": " : "",
                 system_error ? std::strerror(errno) : "");
    return 1;
  }
  // With --list the per-record table on stdout replaces the summary line.
  if (o.list)
    print_list(log);
  else
    std::printf("%s: wrote %d records to %s\n", kProgram, r, o.out);
  return 0;
}
