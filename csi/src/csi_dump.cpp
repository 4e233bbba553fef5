// Record dump: a CSI record as named header lines and one line per data word.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vorn/csi_fixed6.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"
#include "vorn/csi_util.h"

namespace {

// Prints one CSI record as text: header fields with readable names and then, at a deeper level,
// one line per data word with its decoded complex value. vorn_csi_parser_packet_dump checks the
// record length, header length, data size and checksum, calls print_header, and only then calls
// print_data_lines. Data lines are built by text_out with to_chars in a thread-local batch, which
// is flushed through vorn_csi_util_write_text whenever fewer than kDataLineMax bytes remain. The
// name tables turn raw header codes into text and fall back to UNKNOWN, NONE or Reserved for
// values outside them.
constexpr double kTwoPi = 6.283185307179586;

// Rows are the frame-control type 0 to 2 and columns the 4-bit subtype, so frame_name indexes the
// table directly.
constexpr const char* FRAME_NAMES[3][16] = {
    {"ASSOC_REQ", "ASSOC_RESP", "REASSOC_REQ", "REASSOC_RESP", "PROBE_REQ", "PROBE_RESP", "TIMING_ADVERTISE",
     "MANG_RESERVED1", "BEACON", "ATIM", "DISASSOC", "AUTH", "DEAUTH", "ACTION", "ACTION_NOACK", "MANG_RESERVED2"},
    {"CTL_RESERVED1", "CTL_RESERVED2", "TRIGGER", "TACK", "BF_RPT_POLL", "NDPA", "CTL_EXTENSION", "CTL_WRAPPER",
     "BLOCKACK_REQ", "BLOCKACK", "PS_POLL", "RTS", "CTS", "ACK", "CF_END", "CF_END_ACK"},
    {"DATA", "DATA_CF_ACK", "DATA_CF_POLL", "DATA_CF_ACK_POLL", "NULL", "CF_ACK", "CF_POLL", "CF_ACK_POLL", "QOS_DATA",
     "QOS_DATA_CF_ACK", "QOS_DATA_CF_POLL", "QOS_DATA_CF_ACK_POLL", "QOS_NULL", "Reserved", "QOS_CF_POLL",
     "QOS_CF_ACK_POLL"},
};

struct code_name {
  int code;
  const char* name;
};

// error_name searches this table linearly. Codes missing from it print as NONE, the same as code
// 0.
constexpr code_name kErrorNames[] = {
    {0, "NONE"},
    {1, "FAILURE"},
    {2, "WRONG_CHECKSUM"},
    {3, "ERROR_GENERIC"},
    {4, "ERROR_OTHER"},
    {10, "WRONG_CHANNEL"},
    {11, "WRONG_MODE"},
    {20, "TX_FAIL"},
    {21, "TX_NO_ACK"},
    {30, "NO_DATA_FEEDBACK"},
    {35, "NO_TX_FEEDBACK"},
    {36, "ERROR_POWERSAVING"},
    {100, "SUPPRESSED"},
    {101, "SUPPRESSED_PMQ"},
    {102, "SUPPRESSED_FLUSH"},
    {103, "SUPPRESSED_FRAG"},
    {104, "SUPPRESSED_TBTT"},
    {105, "SUPPRESSED_BADCH"},
    {106, "SUPPRESSED_EXPTIME"},
    {107, "SUPPRESSED_UF"},
    {108, "SUPPRESSED_ABSENT"},
    {109, "SUPPRESSED_PPS"},
    {110, "SUPPRESSED_NOKEY"},
    {111, "SUPPRESSED_DMA"},
    {112, "SUPPRESSED_TWT"},
};

constexpr const char* MODE_NAMES[] = {"UNKNOWN", "11b", "11g", "11a", "11n_HT", "11ac_VHT", "11ax_HE", "11be_EHT"};
constexpr const char* BAND_NAMES[] = {"UNKNOWN", "2.4G", "5G", "6G"};
// Indexed by bit position. bandwidth_name picks the highest set bit, e.g. mask 0x0C (bits 2 and 3)
// gives 40MHz.
constexpr const char* BANDWIDTH_NAMES[] = {"5MHz", "10MHz", "20MHz", "40MHz", "80MHz", "160MHz", "320MHz"};

// Rate encodings by bits 24-31; anything else is legacy.
struct rate_encoding {
  int code;
  const char* format;
  bool half_mbps;
};
// Matched on the top byte of the rate. half_mbps entries print the low byte halved, e.g.
// 0x0200006C has code 2 and 0x6C = 108, which gives OFDM-54.0 Mbps.
constexpr rate_encoding kRateEncodings[] = {
    {2, "OFDM-%.1f Mbps", true}, {3, "HT-MCS-%d", false},  {4, "VHT-MCS-%d", false},
    {5, "HE-MCS-%d", false},     {6, "EHT-MCS-%d", false},
};
constexpr rate_encoding kRateLegacy = {0, "Legacy-%.1f Mbps", true};
// Indexed by rate bits 12-13, so all four values are covered.
constexpr const char* SGI_SUFFIX[] = {"", "(SGI-1)", "(SGI-2)", "(SGI-3)"};

const char* error_name(int code) {
  for (const auto& e : kErrorNames) {
    if (e.code == code) return e.name;
  }
  return "NONE";
}

const char* mode_name(int mode) { return (mode >= 1 && mode <= 7) ? MODE_NAMES[mode] : MODE_NAMES[0]; }
const char* band_name(int band) { return (band >= 1 && band <= 3) ? BAND_NAMES[band] : BAND_NAMES[0]; }

const char* bandwidth_name(unsigned mask) {
  for (int bit = 6; bit >= 0; --bit) {
    if (mask & (1u << bit)) return BANDWIDTH_NAMES[bit];
  }
  return "UNKNOWN";
}

// print_header masks the subtype to 0-15, which keeps it inside a row. Type 3 has no row and
// prints Reserved.
const char* frame_name(int type, int subtype) { return type < 3 ? FRAME_NAMES[type][subtype] : "Reserved"; }

// Formats one data line with to_chars: the same text as the printf format
// "DATA[ %d ] = 0x%X  ( %d %d %d ) = ( %d + i * %d ) * (2^ %d ) = %lf + i * %lf     %lf %lf %lf\n".
struct text_out {
  // p advances past each piece written. Only num and hex are bounded by end; lit and fixed6 write
  // unchecked, so the caller must leave kDataLineMax bytes free.
  char* p;
  char* end;
  void lit(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void num(long long v) { p = std::to_chars(p, end, v).ptr; }
  void hex(std::uint32_t v) {
    char* start = p;
    p = std::to_chars(p, end, v, 16).ptr;
    for (char* c = start; c < p; ++c) {
      // to_chars writes lowercase hex digits; they are raised to uppercase to match %X, e.g. 255
      // becomes FF.
      if (*c >= 'a') *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
  void fixed6(double v) { p = vorn_format_fixed6(p, v); }
};

constexpr std::size_t kDataBatch = 16384;
// Room for the fixed text and the integers, plus five fixed6 numbers.
constexpr std::size_t kDataLineMax = 100 + 5 * VORN_FIXED6_MAX;

std::size_t format_data_line(char* out, std::size_t index, std::uint32_t word, int rx, int sts, int sc,
                             const vorn_csi_word& w) {
  // The value is (real + i*imag) * 2^exponent. E.g. real 3, imag -4 and exponent -1 give 1.5 - 2i,
  // with amplitude 2.5.
  const double scale = std::ldexp(1.0, w.exponent);
  const double x = w.real * scale;
  const double y = w.imag * scale;
  const double amplitude = std::sqrt(x * x + y * y);
  // A zero real part prints phase and angle as 0 instead of dividing by zero. atan keeps phase
  // within plus or minus pi/2.
  const double phase = x != 0 ? std::atan(y / x) : 0.0;
  const double angle = x != 0 ? phase / kTwoPi * 180 : 0.0;
  text_out o{out, out + kDataLineMax};
  o.lit("DATA[ ");
  o.num(static_cast<long long>(index));
  o.lit(" ] = 0x");
  o.hex(word);
  o.lit("  ( ");
  o.num(rx);
  o.lit(" ");
  o.num(sts);
  o.lit(" ");
  o.num(sc);
  o.lit(" ) = ( ");
  o.num(w.real);
  o.lit(" + i * ");
  o.num(w.imag);
  o.lit(" ) * (2^ ");
  o.num(w.exponent);
  o.lit(" ) = ");
  o.fixed6(x);
  o.lit(" + i * ");
  o.fixed6(y);
  o.lit("     ");
  o.fixed6(amplitude);
  o.lit(" ");
  o.fixed6(phase);
  o.lit(" ");
  o.fixed6(angle);
  o.lit("\n");
  return static_cast<std::size_t>(o.p - out);
}

void print_data_lines(const vorn_csi_header& h, std::span<const std::uint8_t> data) {
  static thread_local char batch[kDataBatch];
  std::size_t used = 0;
  // features bit 0 selects the subcarrier numbering order passed to vorn_csi_subcarrier_number.
  const bool order = (h.features & 1u) != 0;
  std::size_t index = 0;
  // Words run with STS outermost, then RX, then subcarrier, so index = (s*rx_streams +
  // r)*subcarriers + k. Stream numbers print 1-based.
  for (int s = 0; s < h.sts_streams; ++s) {
    for (int r = 0; r < h.rx_streams; ++r) {
      for (int k = 0; k < h.subcarriers; ++k, ++index) {
        const std::uint32_t word = vorn_csi_word_at(data, index);
        const vorn_csi_word w = vorn_csi_word_decode(word, h.format_type);
        // Flushes before any line that might not fit, so format_data_line never writes past the
        // batch.
        if (kDataBatch - used < kDataLineMax) {
          vorn_csi_util_write_text(batch, used);
          used = 0;
        }
        used += format_data_line(batch + used, index, word, r + 1, s + 1,
                                 vorn_csi_subcarrier_number(k, h.subcarriers, order), w);
      }
    }
  }
  // Writes the last partial batch, which is empty when there were no words.
  vorn_csi_util_write_text(batch, used);
}

void print_header(const vorn_csi_header& h) {
  // Type is frame_control bits 2-3 and subtype bits 4-7, e.g. 0x80 gives type 0, subtype 8,
  // BEACON.
  const int type = (h.frame_control >> 2) & 3;
  const int subtype = (h.frame_control >> 4) & 15;
  const std::uint8_t* p = h.peer_mac;
  const std::uint8_t* b = h.bsscfg_mac;
  VORN_TEXT("\n\n=====> New CSI record\n");
  VORN_TEXT("header_version:%d, global_id:%d, data_checksum:0x%04X, RX_time:%llu\n", h.header_version,
            static_cast<int>(h.global_id), h.data_checksum, static_cast<unsigned long long>(h.RX_time));
  VORN_TEXT("format_type:%d, frame_control:0x%X, %s(type=%d, subtype=%d)\n", h.format_type, h.frame_control,
            frame_name(type, subtype), type, subtype);
  // A nonzero low nibble of trigger_mode prints as ACTIVE.
  VORN_TEXT("trigger_mode:%s(%d), dot11_mode:%s(%d), error:%s(%d), features:0x%X\n",
            (h.trigger_mode & 0x0F) ? "ACTIVE" : "PASSIVE", h.trigger_mode, mode_name(h.dot11_mode), h.dot11_mode,
            error_name(h.error), h.error, h.features);
  VORN_TEXT("peer mac: %02x:%02x:%02x:%02x:%02x:%02x  bsscfg mac: %02x:%02x:%02x:%02x:%02x:%02x\n", p[0], p[1], p[2],
            p[3], p[4], p[5], b[0], b[1], b[2], b[3], b[4], b[5]);
  VORN_TEXT("chip_flag:0x%X, band:%s(0x%X), bandwidth:%s(0x%X), channel:%d\n", h.chip_flag, band_name(h.band), h.band,
            bandwidth_name(h.bandwidth), h.bandwidth, h.channel);
  // The rate line is printed only for a nonzero rate.
  if (h.rate != 0) {
    char rate[128];
    vorn_csi_rate_text(h.rate, rate, sizeof rate);
    VORN_TEXT("rx_bw:%s(0x%X), sideband:0x%X, rate: 0x%X  %s\n", bandwidth_name(h.rx_bw), h.rx_bw, h.sideband, h.rate,
              rate);
  }
  VORN_TEXT("STS streams: %d, RX streams: %d, subcarriers: %d, rx_idx_mask:0x%X\n", h.sts_streams, h.rx_streams,
            h.subcarriers, h.rx_idx_mask);
  VORN_TEXT("RSSI: %d, NOISE: %d, RSSI_ANT: %d %d %d %d,  data_length:%u data_bytes:%u\n", h.rssi, h.noise,
            h.rssi_ant[0], h.rssi_ant[1], h.rssi_ant[2], h.rssi_ant[3], vorn_csi_word_count(h),
            static_cast<unsigned>(h.data_bytes));
}

}  // namespace

// Builds the rate text from a base picked by the top byte, using legacy for unknown codes. Flag
// suffixes follow from bits 8-11, then the SGI suffix from bits 12-13, e.g. 0x03000107 gives
// HT-MCS-7(LDPC). A null or zero-size output does nothing, and snprintf cuts the text to size.
void vorn_csi_rate_text(std::uint32_t rate, char* out, std::size_t size) {
  if (!out || size == 0) return;
  const int code = static_cast<int>(rate >> 24);
  const int value = static_cast<int>(rate & 0xFF);
  const rate_encoding* enc = &kRateLegacy;
  for (const auto& e : kRateEncodings) {
    // Codes in the table are distinct, so at most one entry matches.
    if (e.code == code) enc = &e;
  }
  char base[64];
  if (enc->half_mbps) {
    std::snprintf(base, sizeof base, enc->format, value / 2.0);
  } else {
    std::snprintf(base, sizeof base, enc->format, value);
  }
  std::snprintf(out, size, "%s%s%s%s%s%s", base, (rate & 0x100) ? "(LDPC)" : "", (rate & 0x200) ? "(STBC)" : "",
                (rate & 0x400) ? "(TXBF)" : "", (rate & 0x800) ? "(DCM)" : "", SGI_SUFFIX[(rate >> 12) & 3]);
}

// Returns -1 for bad arguments, -2 for a checksum mismatch, 1 when the header is printed but the
// data is skipped, and 0 otherwise. Level 0 or less prints nothing, level 1 stops after the header
// and checksum, and level 2 or more also prints data lines.
std::int32_t vorn_csi_parser_packet_dump(void*, std::uint8_t* record, std::int32_t length, std::int32_t level) {
  // length is tested for <= 0 before the unsigned cast, so a negative value cannot wrap into a
  // large length.
  if (!record || length <= 0 || static_cast<std::uint32_t>(length) < VORN_CSI_HEADER_LEN) {
    VORN_PRINT("***Error, invalid parameter!\n");
    return -1;
  }
  if (level <= 0) return 0;
  vorn_csi_header h = vorn_csi_header_load(record);
  print_header(h);
  const auto data = vorn_csi_record_data(record, static_cast<std::uint32_t>(length), h);
  if (h.header_len != VORN_CSI_HEADER_LEN) {
    VORN_PRINT("*Warning, unsupported header_len %u, expect %u, data not read!\n", static_cast<unsigned>(h.header_len),
               VORN_CSI_HEADER_LEN);
    return 1;
  }
  if (data.size() != h.data_bytes) {
    VORN_PRINT("*Warning, data_bytes %u exceed the record length %d, data not read!\n",
               static_cast<unsigned>(h.data_bytes), static_cast<int>(length));
    return 1;
  }
  // A zero checksum field skips the check.
  if (h.data_checksum != 0) {
    const std::uint16_t computed = vorn_csi_checksum(data);
    VORN_TEXT("checksum=0x%04X  computed=0x%04X\n", h.data_checksum, computed);
    if (computed != h.data_checksum) {
      VORN_TEXT("***Error, checksum mismatch!\n");
      return -2;
    }
  }
  // Records with an error code or no data stop after the header, even at full level.
  if (h.error != 0 || h.data_bytes == 0) return 1;
  if (level <= 1) return 0;
  if (!vorn_csi_words_fit(h, data)) {
    VORN_PRINT("***Error, invalid data length %u, expect %u!\n", static_cast<unsigned>(h.data_bytes),
               vorn_csi_word_count(h) * 4);
    return 1;
  }
  // Format 0 becomes 1 both in the local header and in the caller's record, as
  // vorn_csi_parser_packet_process does.
  if (h.format_type == 0) {
    h.format_type = 1;
    record[VORN_CSI_OFF_FORMAT] = 1;
  }
  print_data_lines(h, data);
  return 0;
}
