// Which subcarriers of an OFDM channel carry data, which are pilots and which
// are null (DC and the guard bands at the edges), by bandwidth and FFT size.
// Subcarriers are named by the record numbering (tone index, 0 never present).
#pragma once

#include <cstdint>

namespace csi_export {

enum class tone_kind : std::uint8_t { data, pilot, null };

struct tone_plan {
  const char* name;  // e.g. "VHT 80 MHz"
  std::uint16_t bandwidth_mhz;
  std::uint16_t fft_size;  // N_SC the plan applies to
  bool legacy;             // only for 11a/11g frames
  // Used tones are lo..hi on each side (|tone|), minus the inner nulls listed.
  std::uint16_t used_lo;
  std::uint16_t used_hi;
  std::uint16_t inner_null_lo;  // |tone| in inner_null_lo..inner_null_hi is null (160 MHz: 127..129); 0 = none
  std::uint16_t inner_null_hi;
  const std::uint16_t* pilots;  // |tone| of the pilots (both signs)
  std::uint8_t pilot_count;
};

// The plan for a record's bandwidth (MHz), subcarrier count and PHY mode
// (dot11_mode 2 and 3 are 11g/11a), or nullptr when none is known.
const tone_plan* find_tone_plan(std::uint16_t bandwidth_mhz, std::uint16_t n_sc, std::uint8_t dot11_mode);

tone_kind classify_tone(const tone_plan& plan, int tone);

// Bandwidth in MHz named by the highest set bit of the record's bit mask;
// 0 when no bit is set.
std::uint16_t bandwidth_mhz(std::uint16_t mask);

}  // namespace csi_export
