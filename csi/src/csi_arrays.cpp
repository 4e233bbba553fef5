// Decoding framed CSI records into arrays. The word loops are specialised per
// data format so that the compiler keeps them branch-free (and vectorises
// them); the exponent becomes a power of two by building the float directly.
#include "vorn/csi_arrays.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "vorn/csi_record.h"

namespace {

// Same packing table as the record layout: sign-and-magnitude parts (sign bit,
// magnitude shift, magnitude bits) or, with sign bit -1, two's complement.
struct packing {
  // Decodes the packed 32-bit words of framed CSI records into complex floats and derives
  // amplitude, phase and unwrapped-phase arrays from them. The record header gives the word count
  // and format. Formats 1 to 5 each select a decode_words instance that reads the real, imaginary
  // and, where present, exponent fields at the positions in that format's kPackings row; any other
  // format decodes to zeros. Every public function checks the caller's span size first and returns
  // a count or a negative VORN_CSI_ARRAYS code.
  int r_sign, r_shift, r_bits;
  int i_sign, i_shift, i_bits;
  int e_bits;
};

// Row i describes format i + 1. A row with e_bits 0 has no exponent field.
constexpr packing kPackings[] = {
    {22, 14, 8, 13, 5, 8, 5},    // format 1
    {29, 18, 11, 17, 6, 11, 6},  // format 2
    {-1, 13, 13, -1, 0, 13, 0},  // format 3
    {-1, 14, 14, -1, 0, 14, 0},  // format 4
    {24, 15, 9, 14, 5, 9, 5},    // format 5
};

template <int sign_bit, int shift, int bits>
inline std::int32_t part_of(std::uint32_t word) {
  constexpr std::uint32_t mask = (1u << bits) - 1u;
  if constexpr (sign_bit < 0) {
    // Move the field to the top and shift back arithmetically.
    return static_cast<std::int32_t>(word << (32 - shift - bits)) >> (32 - bits);
  } else {
    const std::int32_t magnitude = static_cast<std::int32_t>((word >> shift) & mask);
    const std::int32_t negative = -static_cast<std::int32_t>((word >> sign_bit) & 1u);
    // negative is 0 or all ones. Example: magnitude 5 with the sign bit set gives (5 ^ -1) - (-1)
    // = -6 + 1 = -5, without a branch.
    return (magnitude ^ negative) - negative;
  }
}

// 2^E for E in -32..31, built from the IEEE exponent field.
inline float power_of_two(std::int32_t exponent) {
  // Example: an exponent of -3 puts 124 into the exponent field, which is 0.125. Inputs outside
  // -32..31 are never produced by a 5-bit or 6-bit two's-complement field.
  return std::bit_cast<float>(static_cast<std::uint32_t>(exponent + 127) << 23);
}

template <int format>
void decode_words(const std::uint8_t* data, std::size_t count, float* out) {
  constexpr packing p = kPackings[format - 1];
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    // memcpy allows unaligned data and reads the word in host byte order.
    std::memcpy(&word, data + i * 4, sizeof word);
    const float re = static_cast<float>(part_of<p.r_sign, p.r_shift, p.r_bits>(word));
    const float im = static_cast<float>(part_of<p.i_sign, p.i_shift, p.i_bits>(word));
    if constexpr (p.e_bits > 0) {
      // The exponent is the two's-complement field in the word's lowest e_bits bits.
      const float scale = power_of_two(part_of<-1, 0, p.e_bits>(word));
      out[2 * i] = re * scale;
      out[2 * i + 1] = im * scale;
    } else {
      out[2 * i] = re;
      out[2 * i + 1] = im;
    }
  }
}

using decoder = void (*)(const std::uint8_t*, std::size_t, float*);
constexpr decoder kDecoders[] = {decode_words<1>, decode_words<2>, decode_words<3>, decode_words<4>, decode_words<5>};

// Format 0 is read as format 1, as in the decoder's output path.
std::uint8_t effective_format(std::uint8_t format_type) { return format_type == 0 ? 1 : format_type; }

vorn_csi_checksum_state checksum_state(const vorn_csi_header& h, std::span<const std::uint8_t> data) {
  // A zero checksum in the header means no checksum was given, not a mismatch.
  if (h.data_checksum == 0) return vorn_csi_checksum_state::absent;
  if (data.size() != h.data_bytes) return vorn_csi_checksum_state::wrong;
  return vorn_csi_checksum(data) == h.data_checksum ? vorn_csi_checksum_state::ok : vorn_csi_checksum_state::wrong;
}

}  // namespace

std::int32_t vorn_csi_record_meta_read(const std::uint8_t* record, std::uint32_t length, vorn_csi_record_meta* meta) {
  if (!record || !meta || length < VORN_CSI_HEADER_LEN) return VORN_CSI_ARRAYS_BAD_ARGUMENT;
  const vorn_csi_header h = vorn_csi_header_load(record);
  if (h.magic != VORN_CSI_MAGIC) return VORN_CSI_ARRAYS_BAD_ARGUMENT;
  const std::span<const std::uint8_t> data = vorn_csi_record_data(record, length, h);
  vorn_csi_record_meta m{};
  m.rx_time = h.RX_time;
  m.global_id = h.global_id;
  m.rate = h.rate;
  m.error = h.error;
  m.frame_control = h.frame_control;
  m.bandwidth = h.bandwidth;
  m.channel = h.channel;
  m.features = h.features;
  m.format = effective_format(h.format_type);
  m.dot11_mode = h.dot11_mode;
  m.band = h.band;
  m.rx_bw = h.rx_bw;
  m.rssi = h.rssi;
  m.noise = h.noise;
  std::memcpy(m.rssi_ant, h.rssi_ant, sizeof m.rssi_ant);
  std::memcpy(m.peer_mac, h.peer_mac, sizeof m.peer_mac);
  m.shape = {h.sts_streams, h.rx_streams, h.subcarriers};
  m.checksum = checksum_state(h, data);
  // A record with unreadable data still returns 0; readability is reported only through this flag.
  m.data_readable = data.size() == h.data_bytes && vorn_csi_words_fit(h, data);
  *meta = m;
  return 0;
}

std::int32_t vorn_csi_record_decode(const std::uint8_t* record, std::uint32_t length,
                                    std::span<std::complex<float>> out) {
  if (!record || length < VORN_CSI_HEADER_LEN) return VORN_CSI_ARRAYS_BAD_ARGUMENT;
  const vorn_csi_header h = vorn_csi_header_load(record);
  const std::span<const std::uint8_t> data = vorn_csi_record_data(record, length, h);
  if (data.size() != h.data_bytes || !vorn_csi_words_fit(h, data)) return VORN_CSI_ARRAYS_UNREADABLE;
  const std::size_t count = vorn_csi_word_count(h);
  if (out.size() < count) return VORN_CSI_ARRAYS_TOO_SMALL;
  const std::uint8_t format = effective_format(h.format_type);
  // std::complex<float> is laid out as two floats (real, imaginary).
  float* values = reinterpret_cast<float*>(out.data());
  if (format >= 1 && format <= 5) {
    kDecoders[format - 1](data.data(), count, values);
  } else {
    // Unknown formats still report count values, all of them zero.
    std::fill_n(out.data(), count, std::complex<float>{});
  }
  return static_cast<std::int32_t>(count);
}

std::int32_t vorn_csi_subcarrier_indices(std::uint16_t n_sc, bool features_bit0, std::span<std::int16_t> out) {
  if (out.size() < n_sc) return VORN_CSI_ARRAYS_TOO_SMALL;
  // Each index depends only on its position k, on n_sc and on the feature bit.
  for (int k = 0; k < n_sc; ++k) out[k] = static_cast<std::int16_t>(vorn_csi_subcarrier_number(k, n_sc, features_bit0));
  return n_sc;
}

std::int32_t vorn_csi_amplitude(std::span<const std::complex<float>> csi, std::span<float> out) {
  if (out.size() < csi.size()) return VORN_CSI_ARRAYS_TOO_SMALL;
  for (std::size_t i = 0; i < csi.size(); ++i) out[i] = std::hypot(csi[i].real(), csi[i].imag());
  return static_cast<std::int32_t>(csi.size());
}

std::int32_t vorn_csi_phase(std::span<const std::complex<float>> csi, std::span<float> out) {
  if (out.size() < csi.size()) return VORN_CSI_ARRAYS_TOO_SMALL;
  for (std::size_t i = 0; i < csi.size(); ++i) out[i] = std::atan2(csi[i].imag(), csi[i].real());
  return static_cast<std::int32_t>(csi.size());
}

std::int32_t vorn_csi_phase_unwrap(std::span<float> phase, std::uint16_t n_sc) {
  // phase must hold whole rows of n_sc subcarriers; each row is unwrapped on its own, starting
  // from its first value.
  if (n_sc == 0 || phase.size() % n_sc != 0) return VORN_CSI_ARRAYS_BAD_ARGUMENT;
  constexpr double pi = std::numbers::pi;
  for (std::size_t start = 0; start < phase.size(); start += n_sc) {
    double offset = 0.0;
    double previous = phase[start];
    for (std::size_t k = start + 1; k < start + n_sc; ++k) {
      const double raw = phase[k];
      // The step is taken between raw neighbours, and offset accumulates the corrections. Example:
      // 3.0 then -3.0 gives a step of -6.0, which rounds to -1 turn, so offset grows by 2 pi and
      // the value becomes about 3.283.
      const double step = raw - previous;
      // Whole turns that bring the step into -pi..pi (a step of exactly pi stays).
      offset -= 2.0 * pi * std::nearbyint(step / (2.0 * pi));
      previous = raw;
      phase[k] = static_cast<float>(raw + offset);
    }
  }
  return static_cast<std::int32_t>(phase.size());
}
