// csi_export's core: frames records out of capture bytes with the CSI
// library's stream parser, decodes each record once straight into per-station
// arrays (grouped by shape) and keeps what the summary needs. The writers of
// each output format read the groups through `named_arrays`; a streaming
// writer instead takes each group's arrays a chunk at a time (`group_sink`).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vorn/csi_arrays.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_statistics.h"

namespace csi_export {

using mac_address = std::array<std::uint8_t, 6>;

// Raw storage of the growing arrays. Large blocks come straight from the
// kernel, grow by remapping (no copy) and ask for huge pages: the arrays of a
// large capture are written once, and page faults would otherwise cost more
// than the decoding.
void* storage_grow(void* block, std::size_t old_bytes, std::size_t new_bytes);
void storage_free(void* block, std::size_t bytes);

// A growing array of plain values without value-initialisation, so that the
// coefficients are written once, by the decoder.
template <typename T>
struct pod_array {
  T* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  pod_array() = default;
  pod_array(const pod_array&) = delete;
  pod_array& operator=(const pod_array&) = delete;
  pod_array(pod_array&& o) noexcept : data(o.data), size(o.size), capacity(o.capacity) {
    o.data = nullptr;
    o.size = o.capacity = 0;
  }
  pod_array& operator=(pod_array&& o) noexcept {
    std::swap(data, o.data);
    std::swap(size, o.size);
    std::swap(capacity, o.capacity);
    return *this;
  }
  ~pod_array() { storage_free(data, capacity * sizeof(T)); }

  // Room for `n` more values at the end; returns where they go, or nullptr
  // when memory runs out (nothing changes then).
  T* grow(std::size_t n) {
    if (size + n > capacity) {
      std::size_t wanted = capacity ? capacity * 2 : 64;
      while (wanted < size + n) wanted *= 2;
      void* moved = storage_grow(data, capacity * sizeof(T), wanted * sizeof(T));
      if (!moved) return nullptr;
      data = static_cast<T*>(moved);
      capacity = wanted;
    }
    T* at = data + size;
    size += n;
    return at;
  }
  bool push(const T& value) {
    T* at = grow(1);
    if (at) *at = value;
    return at != nullptr;
  }
};

// What to do with null (DC and guard) and pilot subcarriers.
enum class mask_action : std::uint8_t { keep, zero, drop };

struct export_options {
  std::vector<mac_address> stations;  // empty: every station
  std::int32_t force_format = 0;      // handed to the parser: every record read in this format
  mask_action null_tones = mask_action::keep;
  mask_action pilot_tones = mask_action::keep;
  bool keep_arrays = true;  // false for the summary alone
};

// The records of one station that share one shape, subcarrier order and
// bandwidth: C-order arrays, one entry (row) per record.
struct group {
  mac_address mac{};
  vorn_csi_shape shape{};  // as recorded
  bool centred = false;    // features bit 0
  std::uint16_t bandwidth_mhz = 0;
  std::uint8_t dot11_mode = 0;      // of the first record; picks the tone plan
  std::uint32_t ordinal = 1;        // 1 for the station's first group, then 2, 3, ...
  std::string name;                 // "sta_021122334455" or "sta_021122334455_shape2"
  std::size_t id = 0;               // position among the export's groups
  const char* tone_plan = nullptr;  // name of the plan used for masking, if any

  std::vector<std::int16_t> subcarrier;  // numbers of the kept positions
  std::vector<std::uint16_t> kept;       // kept positions (all when nothing is dropped)
  std::vector<std::uint16_t> zeroed;     // kept positions whose value is set to 0
  bool gather = false;                   // positions dropped: decode through scratch

  // Records of the group so far. The arrays below hold all of them, or, with a
  // group_sink, only those not yet handed to it (csi and the metadata arrays
  // are drained separately, so they may hold different numbers of records).
  std::size_t records = 0;
  pod_array<std::complex<float>> csi;  // (records, n_sts, n_rx, subcarrier.size())
  pod_array<std::uint32_t> record;     // index of the record in the whole input, from 0
  pod_array<std::uint64_t> rx_time;
  pod_array<std::uint32_t> global_id;
  pod_array<std::int8_t> rssi;
  pod_array<std::int8_t> noise;
  pod_array<std::int8_t> rssi_ant;  // (records, 4)
  pod_array<std::uint16_t> error;
  pod_array<std::uint8_t> format;
  pod_array<std::uint16_t> bandwidth;  // MHz
  pod_array<std::uint16_t> channel;
  pod_array<std::uint32_t> rate;
  pod_array<std::uint16_t> frame_control;
  pod_array<std::uint8_t> checksum;  // 0 none, 1 ok, 2 wrong

  std::size_t values_per_record() const { return std::size_t{shape.n_sts} * shape.n_rx * subcarrier.size(); }
};

struct shape_count {
  vorn_csi_shape shape;
  std::uint32_t records;
};

// Per-station figures gathered while reading (the statistics module's own
// counters are read from its table at the end).
struct station_summary {
  mac_address mac{};
  std::uint64_t records = 0;
  std::uint64_t wrong_checksum = 0;
  std::uint64_t unreadable = 0;  // data section not readable: metadata only, no arrays
  std::uint64_t tsf_min = 0, tsf_max = 0;
  int rssi_min = 0, rssi_max = 0;
  std::uint32_t formats = 0;  // bit f set when format f was seen
  std::vector<shape_count> shapes;
};

// Takes a group's arrays as they fill, so that memory does not grow with the
// capture. `drain` writes out what the group holds: its coefficients (csi)
// when `coefficients` is true, else its metadata arrays; the core empties them
// after it returns true. False stops the export (the sink keeps its reason).
struct group_sink {
  bool (*drain)(void* user, const group& g, bool coefficients) = nullptr;
  void* user = nullptr;
  std::size_t chunk_bytes = 0;  // drained once an array holds this many bytes
};

struct export_state {
  export_options options;
  group_sink sink;  // no drain: every group is kept whole in memory
  std::vector<group> groups;
  std::vector<station_summary> stations;
  std::uint64_t bytes_in = 0;      // bytes read from every input
  std::uint64_t records = 0;       // records delivered by the parser
  std::uint64_t record_bytes = 0;  // their bytes
  std::uint64_t left_over = 0;     // bytes at the end of an input that made no whole record
  std::uint32_t cut_records = 0;   // of them, pieces that began with a record's magic
  std::uint64_t not_selected = 0;  // records of stations not asked for
  std::uint64_t unreadable = 0;
  bool out_of_memory = false;
  bool sink_failed = false;
  vorn_csi_statistics_table statistics{};  // taken at the end of reading
  std::vector<std::complex<float>> scratch;
  // Parser buffer, while reading.
  vorn_csi_data* parser = nullptr;
  std::uint8_t* rx_buf = nullptr;
  std::uint32_t* buf_size = nullptr;
  std::uint32_t* buf_len = nullptr;

  // Bytes the parser skipped while resynchronising.
  std::uint64_t garbage() const { return bytes_in - record_bytes - left_over; }
};

// Starts the parser (one per process) with the export's record callback.
// 0, or -1 when the parser cannot start.
std::int32_t export_begin(export_state& state);

// Feeds bytes already written into the parser buffer at state.rx_buf +
// *state.buf_len (at most *buf_size - *buf_len of them); records are
// decoded as they complete. Returns 0, -2 when memory ran out, or -3 when the
// sink failed.
std::int32_t export_process(export_state& state, std::uint32_t added);

// Copies `bytes` into the parser and processes them (tests, benchmarks).
std::int32_t export_feed(export_state& state, const std::uint8_t* bytes, std::size_t size);

// Hands the records a group still holds to the sink and empties its arrays.
// False when the sink fails.
bool export_drain(export_state& state, group& g);

// Ends one input: the bytes of a record it cut short stay out of the next
// input's records (counted in left_over).
void export_end_input(export_state& state);

// Takes the statistics table and stops the parser.
void export_end(export_state& state);

// Array element types, named by their NumPy codes.
enum class dtype : std::uint8_t { c8, f4, i1, u1, i2, u2, i4, u4, u8 };
std::size_t dtype_size(dtype type);

struct named_array {
  std::string name;  // array name inside its group ("csi", "rx_time", ...)
  dtype type;
  std::vector<std::size_t> shape;  // C order
  const void* data;
  std::size_t count() const;
  std::size_t bytes() const { return count() * dtype_size(type); }
};

// The per-record metadata arrays of a group, in their fixed order: name, type,
// values per record (the array's second axis when above 1), where the group
// keeps them, and how to empty them once handed to a sink.
struct metadata_array {
  const char* name;
  dtype type;
  std::size_t per_record;
  const void* (*data)(const group& g);
  void (*empty)(group& g);
};
std::span<const metadata_array> metadata_arrays();

struct derived_options {
  bool amplitude = false;
  bool phase = false;
  bool unwrap = false;  // phase unwrapped along subcarriers
};

// The arrays of one group, in a fixed order; amplitude and phase are computed
// into `storage` when asked for. Returns false when memory runs out.
bool group_arrays(const group& g, const derived_options& derived, std::vector<named_array>& out,
                  std::vector<std::vector<float>>& storage);

// "02:11:22:33:44:55" and "021122334455".
std::string mac_text(const mac_address& mac);
std::string mac_digits(const mac_address& mac);

}  // namespace csi_export
