// Decoding one framed CSI record into arrays: the complex coefficients laid
// out (N_STS, N_RX, N_SC), the subcarrier number of each position and the
// per-record metadata. Nothing here allocates: the caller hands in the spans
// to fill, so a receive callback can decode every record into reused storage.
//
// Every function returns a count (or 0) on success and a negative code on
// failure: -1 bad argument, -2 unreadable data section, -3 output too small.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::int32_t VORN_CSI_ARRAYS_BAD_ARGUMENT = -1;
inline constexpr std::int32_t VORN_CSI_ARRAYS_UNREADABLE = -2;
inline constexpr std::int32_t VORN_CSI_ARRAYS_TOO_SMALL = -3;

// Stream and subcarrier counts of one record.
struct vorn_csi_shape {
  std::uint8_t n_sts;
  std::uint8_t n_rx;
  std::uint16_t n_sc;
  friend bool operator==(const vorn_csi_shape&, const vorn_csi_shape&) = default;
};

// N_STS * N_RX * N_SC: the number of coefficients of a record of that shape.
constexpr std::size_t vorn_csi_shape_size(vorn_csi_shape shape) {
  return static_cast<std::size_t>(shape.n_sts) * shape.n_rx * shape.n_sc;
}

enum class vorn_csi_checksum_state : std::uint8_t {
  absent,  // data_checksum 0: the record carries no checksum
  ok,
  wrong,  // differs from the byte sum of the data section (or the section is unreadable)
};

// Header fields an analysis needs, in host order.
struct vorn_csi_record_meta {
  std::uint64_t rx_time;  // TSF of reception, microseconds
  std::uint32_t global_id;
  std::uint32_t rate;   // rate word as the firmware recorded it (0: none)
  std::uint16_t error;  // 0 good, else the firmware's error code
  std::uint16_t frame_control;
  std::uint16_t bandwidth;  // bit mask: 0x4 20 MHz, 0x8 40, 0x10 80, 0x20 160, 0x40 320
  std::uint16_t channel;
  std::uint16_t features;  // bit 0 selects the subcarrier order
  std::uint8_t format;     // data word format; 0 in the record reads as 1
  std::uint8_t dot11_mode;
  std::uint8_t band;
  std::uint8_t rx_bw;
  std::int8_t rssi;
  std::int8_t noise;
  std::int8_t rssi_ant[4];  // per receive chain (antennas 0 to 3)
  std::uint8_t peer_mac[6];
  vorn_csi_shape shape;
  vorn_csi_checksum_state checksum;
  bool data_readable;  // false: header_len is not 80 or the words do not fit; no coefficients
};

// Reads the metadata of a framed record of `length` bytes (80 + data_bytes)
// and verifies its checksum. 0; -1 when `record` or `meta` is missing, the
// length is below 80 or the magic is wrong.
std::int32_t vorn_csi_record_meta_read(const std::uint8_t* record, std::uint32_t length, vorn_csi_record_meta* meta);

// Decodes the coefficients (R + iI) * 2^E of a framed record into `out`, in
// word order: out[(s * N_RX + r) * N_SC + k] for stream s, chain r, position
// k, which is a C-order (N_STS, N_RX, N_SC) array. The values are exact in
// single precision. Returns the count written; -1 missing record or length
// below 80; -2 data section unreadable (header_len not 80, or the words
// do not lie inside the record); -3 `out` shorter than the count. A format
// outside 1..5 decodes to zeros, as every reader of the record does.
std::int32_t vorn_csi_record_decode(const std::uint8_t* record, std::uint32_t length,
                                    std::span<std::complex<float>> out);

// The subcarrier number carried by each position 0..n_sc-1 (features bit 0
// selects the order). Returns n_sc; -3 when `out` is shorter.
std::int32_t vorn_csi_subcarrier_indices(std::uint16_t n_sc, bool features_bit0, std::span<std::int16_t> out);

// |c| and atan2(imag, real) in radians (-pi..pi) for each coefficient.
// Return the count; -3 when `out` is shorter than `csi`.
std::int32_t vorn_csi_amplitude(std::span<const std::complex<float>> csi, std::span<float> out);
std::int32_t vorn_csi_phase(std::span<const std::complex<float>> csi, std::span<float> out);

// Unwraps phase in place along the subcarriers: each run of n_sc values (one
// run per stream pair) is made continuous by adding multiples of 2*pi
// wherever a step exceeds pi. Returns the number of values; -1 when n_sc is 0
// or does not divide the span.
std::int32_t vorn_csi_phase_unwrap(std::span<float> phase, std::uint16_t n_sc);
