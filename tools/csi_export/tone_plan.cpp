// Tone plans of IEEE Std 802.11-2020: legacy OFDM (clause 17: 52 used tones
// +-1..+-26, pilots +-7, +-21), HT and VHT (clauses 19 and 21: 20 MHz
// +-1..+-28 with pilots +-7, +-21; 40 MHz +-2..+-58 with pilots +-11, +-25,
// +-53; 80 MHz +-2..+-122 with pilots +-11, +-39, +-75, +-103; 160 MHz two
// 80 MHz halves, +-6..+-126 and +-130..+-250, pilots those of 80 MHz moved by
// +-128) and HE full-band resource units of IEEE Std 802.11ax-2021 clause 27
// (242-tone 20 MHz +-2..+-122, pilots +-22, +-48, +-90, +-116; 484-tone 40 MHz
// +-3..+-244, pilots +-10, +-36, +-78, +-104, +-144, +-170, +-212, +-238;
// 996-tone 80 MHz +-3..+-500, pilots +-24, +-92, +-158, +-226, +-266, +-334,
// +-400, +-468).
#include "tone_plan.h"

#include <cstdlib>

namespace csi_export {
namespace {

constexpr std::uint16_t kPilots20[] = {7, 21};
constexpr std::uint16_t kPilots40[] = {11, 25, 53};
constexpr std::uint16_t kPilots80[] = {11, 39, 75, 103};
constexpr std::uint16_t kPilots160[] = {25, 53, 89, 117, 139, 167, 203, 231};
constexpr std::uint16_t kPilotsHe20[] = {22, 48, 90, 116};
constexpr std::uint16_t kPilotsHe40[] = {10, 36, 78, 104, 144, 170, 212, 238};
constexpr std::uint16_t kPilotsHe80[] = {24, 92, 158, 226, 266, 334, 400, 468};

template <std::size_t n>
constexpr std::uint8_t count(const std::uint16_t (&)[n]) {
  return static_cast<std::uint8_t>(n);
}

constexpr tone_plan kPlans[] = {
    {"legacy 20 MHz", 20, 64, true, 1, 26, 0, 0, kPilots20, count(kPilots20)},
    {"HT/VHT 20 MHz", 20, 64, false, 1, 28, 0, 0, kPilots20, count(kPilots20)},
    {"HT/VHT 40 MHz", 40, 128, false, 2, 58, 0, 0, kPilots40, count(kPilots40)},
    {"VHT 80 MHz", 80, 256, false, 2, 122, 0, 0, kPilots80, count(kPilots80)},
    {"VHT 160 MHz", 160, 512, false, 6, 250, 127, 129, kPilots160, count(kPilots160)},
    {"HE 20 MHz", 20, 256, false, 2, 122, 0, 0, kPilotsHe20, count(kPilotsHe20)},
    {"HE 40 MHz", 40, 512, false, 3, 244, 0, 0, kPilotsHe40, count(kPilotsHe40)},
    {"HE 80 MHz", 80, 1024, false, 3, 500, 0, 0, kPilotsHe80, count(kPilotsHe80)},
};

bool is_legacy_mode(std::uint8_t dot11_mode) { return dot11_mode == 2 || dot11_mode == 3; }

}  // namespace

const tone_plan* find_tone_plan(std::uint16_t bandwidth, std::uint16_t n_sc, std::uint8_t dot11_mode) {
  const bool legacy_frame = is_legacy_mode(dot11_mode);
  const tone_plan* found = nullptr;
  for (const tone_plan& plan : kPlans) {
    if (plan.bandwidth_mhz != bandwidth || plan.fft_size != n_sc) continue;
    if (plan.legacy == legacy_frame) return &plan;
    if (!plan.legacy && !found) found = &plan;  // e.g. a legacy frame at 40 MHz: the HT plan
  }
  return found;
}

tone_kind classify_tone(const tone_plan& plan, int tone) {
  const int a = std::abs(tone);
  if (a < plan.used_lo || a > plan.used_hi) return tone_kind::null;
  if (plan.inner_null_lo && a >= plan.inner_null_lo && a <= plan.inner_null_hi) return tone_kind::null;
  for (std::uint8_t i = 0; i < plan.pilot_count; ++i)
    if (plan.pilots[i] == a) return tone_kind::pilot;
  return tone_kind::data;
}

std::uint16_t bandwidth_mhz(std::uint16_t mask) {
  constexpr std::uint16_t kMhz[] = {5, 10, 20, 40, 80, 160, 320};
  for (int bit = 6; bit >= 0; --bit)
    if (mask & (1u << bit)) return kMhz[bit];
  return 0;
}

}  // namespace csi_export
