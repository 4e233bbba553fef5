// Capture synthesiser: builds CSI records and whole capture files.
//
// A capture is a sequence of CSI records (80-byte little-endian header plus
// 32-bit data words), back to back. The synthesiser writes them from a plain
// configuration: a list of stations (who sends, in which data format, with
// which bandwidth and stream counts, on which TSF time line and through which
// multipath channel) and a plan of per-record events (running-number gaps,
// duplicates, TSF steps and reversals, error codes, wrong checksums, garbage
// bytes before a record, a record cut short at the end of the file).
//
// Everything is deterministic for a given configuration and seed. Functions
// return 0 (or a count) on success and a negative `Result` code on failure;
// `result_text` names each code. Nothing throws.
//
// Typical use:
//
//   csi_synth::CaptureConfig cfg;
//   cfg.stations = {csi_synth::make_station(0), csi_synth::make_station(1)};
//   cfg.records = 100;
//   cfg.plan.push_back({10, {.id_gap = 2}});
//   std::vector<uint8_t> bytes;
//   csi_synth::append_capture(bytes, cfg);

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace csi_synth {

// ---------------------------------------------------------------------------
// Record layout

inline constexpr uint32_t kMagic = 0x4E524F56;  // "VORN" read as little-endian
inline constexpr uint16_t kHeaderBytes = 80;
inline constexpr uint32_t kMaxDataBytes = 65535;
inline constexpr uint8_t kMaxStreams = 4;  // N_STS and N_RX limit of the synthesiser

using Mac = std::array<uint8_t, 6>;

// Every header field, named as in the record layout. `append_record` writes
// them as given (only the checksum can be filled in, see `Checksum`).
struct Header {
  uint32_t magic = kMagic;
  uint8_t header_version = 2;
  uint8_t format_type = 1;
  uint16_t frame_control = 0x0088;  // QoS data
  uint32_t global_id = 0;
  uint16_t header_len = kHeaderBytes;
  uint8_t trigger_mode = 0;
  uint8_t dot11_mode = 6;  // 11ax_HE
  uint64_t rx_time = 0;
  uint16_t error = 0;
  uint16_t features = 0;
  Mac peer_mac{};
  Mac bsscfg_mac{};
  uint8_t sts_streams = 1;
  uint8_t rx_streams = 1;
  uint16_t subcarriers = 64;
  uint16_t chip_flag = 0;
  uint8_t band = 2;  // 5G
  uint8_t sideband = 0;
  uint16_t bandwidth = 0x4;  // bit mask: 0x4 20 MHz, 0x8 40, 0x10 80, 0x20 160
  uint16_t channel = 36;
  uint32_t rate = 0;
  uint8_t rx_bw = 0x4;
  uint8_t rx_idx_mask = 0x1;
  int8_t rssi = -50;
  int8_t noise = -92;
  std::array<int8_t, 4> rssi_ant{};
  std::array<uint8_t, 12> reserved{};
  uint16_t data_bytes = 0;
  uint16_t data_checksum = 0;
};

// How `append_record` fills `data_checksum`.
enum class Checksum : uint8_t {
  none,      // 0: the record carries no checksum
  compute,   // the 16-bit byte sum of the data section
  corrupt,   // a non-zero value that differs from the byte sum
  as_given,  // Header::data_checksum unchanged
};

// Result codes.
enum Result : int32_t {
  kOk = 0,
  kBadArgument = -1,  // a configuration value out of range
  kTooLarge = -2,     // the data section would exceed 65535 bytes
  kOpenFailed = -3,   // the output file cannot be opened
  kWriteFailed = -4,  // writing the output file failed
  kNoMemory = -5,     // the capture does not fit in memory
};
const char* result_text(int32_t result);

// The 16-bit sum, modulo 65536, of the bytes.
uint16_t data_checksum(std::span<const uint8_t> data);

// Packs one complex coefficient into a data word of `format` (0 counts as 1).
// Sign-and-magnitude formats pick the smallest exponent that keeps the larger
// part within the magnitude bits; values beyond the range saturate. Two's
// complement formats round to the nearest integer and saturate. Formats
// outside 0..5 give 0.
uint32_t encode_word(uint8_t format, double re, double im);

// Appends one record: the header as given (with `data_checksum` set as `mode`
// says) followed by exactly `h.data_bytes` bytes of data: the words, then
// zero padding, or the words cut short when `data_bytes` is smaller. Returns
// the number of bytes appended.
int32_t append_record(std::vector<uint8_t>& out, const Header& h, std::span<const uint32_t> words,
                      Checksum mode = Checksum::compute);

// ---------------------------------------------------------------------------
// Stations and their channel

// Multipath channel: a direct path and `taps` - 1 echoes at random delays up
// to `max_delay_ns`, weaker the later they arrive:
//   H(f) = sum_l a_l exp(-j 2 pi f df tau_l)
// for subcarrier number f and subcarrier spacing df (bandwidth / N_SC). Each
// stream pair sees the paths with its own phases; the path phases and gains
// drift slowly from record to record; every record gets a random common phase
// and a small timing offset; complex noise is added before quantisation.
// Guard subcarriers at the band edges (and the ones next to DC from 40 MHz
// up) carry noise only.
struct ChannelModel {
  uint8_t taps = 4;             // 1..8
  double max_delay_ns = 200.0;  // longest echo delay
  double amplitude = 600.0;     // RMS coefficient magnitude, in data units
  double drift = 0.05;          // largest phase change of a path per record, radians
  double fading = 0.1;          // relative depth of the slow fading of each path
  double noise = 0.02;          // noise RMS relative to `amplitude`
};

struct StationConfig {
  Mac mac{};                           // peer MAC; all zero makes records the statistics skip
  Mac bsscfg_mac{};                    // local interface MAC
  uint8_t format = 1;                  // data format 0..5 written into format_type
  uint16_t bandwidth_mhz = 20;         // 20, 40, 80 or 160
  uint16_t subcarriers = 0;            // N_SC; 0 takes the count of the bandwidth
  uint8_t sts_streams = 1;             // N_STS, 0..4
  uint8_t rx_streams = 1;              // N_RX, 0..4
  uint16_t extra_data_bytes = 0;       // padding after the words, a multiple of 4
  uint16_t header_len = kHeaderBytes;  // the field only: the header stays 80 bytes
  uint16_t features = 0;               // bit 0: subcarriers ordered -h..-1, 1..h
  uint16_t frame_control = 0x0088;
  uint8_t trigger_mode = 0;
  uint8_t dot11_mode = 6;
  uint8_t band = 2;
  uint16_t channel = 36;
  uint32_t rate = 0x05000107;  // HE MCS 7, LDPC
  int8_t rssi = -48;           // mean RSSI; each record varies by a few dB
  int8_t noise = -92;
  uint64_t tsf_start = 1000000;   // RX_time of the first record, microseconds
  uint32_t tsf_interval = 10000;  // microseconds between this station's records
  uint32_t tsf_jitter = 0;        // up to this many microseconds added at random
  bool checksum = true;           // false: data_checksum 0 (no checksum)
  ChannelModel channel_model{};
};

// Station `index` with distinct defaults: MAC 02:00:00:00:00:(index+1), local
// MAC 02:00:00:00:AA:01, TSF start staggered by 1000 us per index.
StationConfig make_station(uint32_t index);

// Subcarrier count of a bandwidth (64, 128, 256, 512) and its bit mask (0x4,
// 0x8, 0x10, 0x20); 0 for any other bandwidth.
uint16_t subcarriers_for_bandwidth(uint16_t mhz);
uint16_t bandwidth_mask(uint16_t mhz);

// ---------------------------------------------------------------------------
// Events and captures

// What happens at one record. Several events can meet at one record. A
// duplicate takes no running number, no TSF and no station turn; of the other
// events only the garbage before it applies.
struct RecordEvents {
  uint32_t id_gap = 0;          // running numbers skipped before this record
  bool duplicate = false;       // this record is a byte copy of the previous one
  int64_t tsf_step = 0;         // added to the station's TSF from this record on;
                                // negative steps make it run backwards (never below 0)
  uint16_t error = 0;           // error code written into the record
  bool bad_checksum = false;    // data_checksum non-zero and wrong
  bool no_data = false;         // data_bytes 0 and subcarriers 0: a valid record without words
  uint32_t garbage_before = 0;  // bytes of garbage written before the record
  bool short_data = false;      // data_bytes one word short of the words the header
                                // announces: a malformed record that readers skip
};

struct PlannedEvent {
  uint32_t record = 0;  // index in the capture, from 0, counting every record written
  RecordEvents events{};
};

struct CaptureConfig {
  std::vector<StationConfig> stations;  // take turns, in order
  uint32_t records = 0;                 // records written, duplicates included (at most INT32_MAX)
  uint64_t seed = 1;
  uint32_t first_id = 1;  // running number of the first record

  std::vector<PlannedEvent> plan;  // in any order; merged per record; entries
                                   // past the last record are ignored

  // Periodic events, applied to records every-1, 2*every-1, ... (0 = off),
  // on top of the plan.
  uint32_t gap_every = 0;
  uint32_t gap_size = 1;
  uint32_t dup_every = 0;
  uint32_t tsf_step_every = 0;
  int64_t tsf_step = 0;
  uint32_t error_every = 0;
  uint16_t error_code = 0;  // 0: cycle through one code of each kind
  uint32_t bad_checksum_every = 0;
  uint32_t garbage_every = 0;
  uint32_t garbage_bytes = 3;
  uint32_t no_data_every = 0;
  uint32_t short_data_every = 0;

  // Cut the last record short: keep `split_keep` bytes of it (0: half).
  bool split_last = false;
  uint32_t split_keep = 0;
};

// One record as written, for checking what a reader makes of a capture.
struct RecordInfo {
  uint64_t offset = 0;   // where the record starts: in the output vector of
                         // append_capture, in the file of write_capture
  uint32_t length = 0;   // 80 + data_bytes (the full length, also when cut)
  uint32_t written = 0;  // bytes actually written (less than length when cut)
  uint32_t garbage_before = 0;
  uint8_t station = 0;  // index into CaptureConfig::stations
  uint32_t global_id = 0;
  uint64_t rx_time = 0;
  uint16_t error = 0;
  uint16_t data_checksum = 0;
  bool duplicate = false;
  bool bad_checksum = false;
  bool short_data = false;
};

// Appends a whole capture. `log`, when given, receives one entry per record.
// Returns the number of records written or a negative `Result`; on failure
// `out` and `log` are left as they were.
int32_t append_capture(std::vector<uint8_t>& out, const CaptureConfig& cfg, std::vector<RecordInfo>* log = nullptr);

// Writes a capture to `path`, streaming it out in blocks so that large
// captures need little memory. Returns the number of records or a negative
// `Result`.
int32_t write_capture(const char* path, const CaptureConfig& cfg, std::vector<RecordInfo>* log = nullptr);

// Writes bytes to `path` (created or truncated).
int32_t write_file(const char* path, std::span<const uint8_t> bytes);

}  // namespace csi_synth
