// Capture synthesiser: record encoding, multipath channel and capture plan.
#include "csi_synth/synth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>

namespace csi_synth {
namespace {

// Plain complex arithmetic: std::complex multiplication checks for NaN and
// infinities on every product, which dominates the cost of a large capture.
struct Cplx {
  double re = 0, im = 0;
};
Cplx polar(double mag, double angle) { return {mag * std::cos(angle), mag * std::sin(angle)}; }
Cplx mul(Cplx a, Cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Size of the per-record gain and phasor arrays in channel_words; check_station keeps taps within
// 1..kMaxTaps.
constexpr uint8_t kMaxTaps = 8;
constexpr double kDirectPath = 1.0;  // magnitude of the direct path against echoes of up to 1
// Limit that check_capture applies to garbage_bytes and to each planned garbage_before.
constexpr uint32_t kMaxGarbage = 1u << 20;
constexpr size_t kFlushBytes = 4u << 20;  // file writes go out in blocks of this size

// One error code of each kind the statistics tell apart: no-ack, checksum,
// read, power save, generic.
constexpr std::array<uint16_t, 5> kErrorCycle = {21, 2, 30, 36, 1};

struct ResultName {
  int32_t code;
  const char* text;
};
constexpr std::array<ResultName, 6> kResultNames = {{
    {kOk, "ok"},
    {kBadArgument, "invalid configuration"},
    {kTooLarge, "data section larger than 65535 bytes"},
    {kOpenFailed, "cannot open the output file"},
    {kWriteFailed, "cannot write the output file"},
    {kNoMemory, "out of memory"},
}};

struct Bandwidth {
  uint16_t mhz;
  uint16_t mask;
  uint16_t subcarriers;
  uint16_t used_half;  // highest subcarrier number that carries signal
};
// used_half marks the signal edge. With 64 subcarriers numbered ±1..±32, only |f| <= 28 carries
// signal, which is 56 positions.
constexpr std::array<Bandwidth, 4> kBandwidths = {{
    {20, 0x4, 64, 28},
    {40, 0x8, 128, 58},
    {80, 0x10, 256, 122},
    {160, 0x20, 512, 250},
}};

const Bandwidth* find_bandwidth(uint16_t mhz) {
  for (const auto& b : kBandwidths)
    if (b.mhz == mhz) return &b;
  return nullptr;
}

// Data word packings.
struct SignMagnitude {
  // Sign bit and magnitude shift of each part, the magnitude width shared by both parts, and the
  // exponent width. The exponent occupies the word's low exp_bits bits.
  uint8_t r_sign, r_mag, i_sign, i_mag, mag_bits, exp_bits;
};
struct TwosComplement {
  // Each part is bits wide; the imaginary part sits in the low bits and the real part is shifted
  // up by r_shift.
  uint8_t r_shift, bits;
};
// In format 1 the real magnitude fills bits 14..21 below its sign at 22, the imaginary magnitude
// bits 5..12 below its sign at 13, and the exponent bits 0..4.
constexpr SignMagnitude kFormat1 = {22, 14, 13, 5, 8, 5};
constexpr SignMagnitude kFormat2 = {29, 18, 17, 6, 11, 6};
constexpr SignMagnitude kFormat5 = {24, 15, 14, 5, 9, 5};
constexpr TwosComplement kFormat3 = {13, 13};
constexpr TwosComplement kFormat4 = {14, 14};

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a double in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Two unit-variance noise values from one draw, each the sum of two
  // 16-bit uniforms (a triangular shape, close enough to normal here).
  std::array<double, 2> noise_pair() {
    const uint64_t v = next();
    auto u = [v](int i) { return static_cast<double>((v >> (16 * i)) & 0xFFFF) * (1.0 / 65536.0); };
    constexpr double kScale = 2.449489742783178;  // sqrt(6)
    return {(u(0) + u(1) - 1.0) * kScale, (u(2) + u(3) - 1.0) * kScale};
  }
};

// Derives a separate seed for each stream from the one capture seed: stream 0 feeds the garbage
// bytes and stream i + 1 feeds station i.
uint64_t mix_seed(uint64_t seed, uint64_t stream) {
  Rng r{seed ^ (stream * 0xD1B54A32D192ED03ull)};
  return r.next();
}

// Little-endian stores written byte by byte, so the output does not depend on the host's byte
// order.
void put_u8(uint8_t* p, uint8_t v) { p[0] = v; }
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the fixed 80-byte layout at p. The checksum is passed separately so write_record can
// store a computed, corrupted or given value without copying the Header.
void encode_header(const Header& h, uint16_t checksum, uint8_t* p) {
  std::memset(p, 0, kHeaderBytes);
  put_u32(p + 0, h.magic);
  put_u8(p + 4, h.header_version);
  put_u8(p + 5, h.format_type);
  put_u16(p + 6, h.frame_control);
  put_u32(p + 8, h.global_id);
  put_u16(p + 12, h.header_len);
  put_u8(p + 14, h.trigger_mode);
  put_u8(p + 15, h.dot11_mode);
  put_u64(p + 16, h.rx_time);
  put_u16(p + 24, h.error);
  put_u16(p + 26, h.features);
  std::memcpy(p + 28, h.peer_mac.data(), 6);
  std::memcpy(p + 34, h.bsscfg_mac.data(), 6);
  put_u8(p + 40, h.sts_streams);
  put_u8(p + 41, h.rx_streams);
  put_u16(p + 42, h.subcarriers);
  put_u16(p + 44, h.chip_flag);
  put_u8(p + 46, h.band);
  put_u8(p + 47, h.sideband);
  put_u16(p + 48, h.bandwidth);
  put_u16(p + 50, h.channel);
  put_u32(p + 52, h.rate);
  put_u8(p + 56, h.rx_bw);
  put_u8(p + 57, h.rx_idx_mask);
  put_u8(p + 58, static_cast<uint8_t>(h.rssi));
  put_u8(p + 59, static_cast<uint8_t>(h.noise));
  for (int i = 0; i < 4; ++i) put_u8(p + 60 + i, static_cast<uint8_t>(h.rssi_ant[i]));
  std::memcpy(p + 64, h.reserved.data(), h.reserved.size());
  put_u16(p + 76, h.data_bytes);
  put_u16(p + 78, checksum);
}

// For example, a byte sum of 0xFFFF wraps to 0 after adding 1 and is replaced by 1.
uint16_t corrupt_checksum(uint16_t sum) {
  uint16_t bad = static_cast<uint16_t>(sum + 1);
  return bad == 0 ? uint16_t{1} : bad;  // never 0, which would mean "no checksum"
}

// Smallest e with x <= 2^e, for a finite x > 0 (read from the bits: frexp
// and ldexp are library calls and this runs once per data word).
int ceil_log2(double x) {
  const auto bits = std::bit_cast<uint64_t>(x);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0) return -1022;  // subnormal: below every exponent range here
  // For example, 2.35 has biased exponent 1024 and a non-zero mantissa, giving 1 + 1 = 2; exactly
  // 4.0 has a zero mantissa and also gives 2.
  return biased - 1023 + ((bits & 0xFFFFFFFFFFFFFull) != 0 ? 1 : 0);
}

// 2^e for a small e, built from the bits.
double pow2(int e) { return std::bit_cast<double>(static_cast<uint64_t>(1023 + e) << 52); }

// Round half away from zero, for |v| well inside the int64 range.
int64_t round_int(double v) { return v < 0 ? -static_cast<int64_t>(0.5 - v) : static_cast<int64_t>(v + 0.5); }

// Both parts share one exponent, chosen from the larger magnitude. In format 1 (8 magnitude bits,
// exponents -16..15), a larger part of 600 gives 600/255 = 2.35, so the exponent is 2, the scale
// is 1/4 and 600 is stored as 150. Zero, NaN or infinite input gives the word 0.
uint32_t encode_sign_magnitude(const SignMagnitude& f, double re, double im) {
  const int64_t max_mag = (int64_t{1} << f.mag_bits) - 1;
  const int e_min = -(1 << (f.exp_bits - 1));
  const int e_max = (1 << (f.exp_bits - 1)) - 1;
  const double m = std::max(std::fabs(re), std::fabs(im));
  if (!(m > 0) || !std::isfinite(m)) return 0;
  const int exponent = std::clamp(ceil_log2(m / static_cast<double>(max_mag)), e_min, e_max);
  const double scale = pow2(-exponent);
  const double limit = static_cast<double>(max_mag);
  auto part = [&](double v, uint8_t sign_bit, uint8_t mag_shift) {
    const int64_t mag = round_int(std::min(std::fabs(v) * scale, limit));
    uint32_t word = static_cast<uint32_t>(mag) << mag_shift;
    // The sign is set only for a non-zero magnitude, so a part that rounds to 0 never carries a
    // sign.
    if (v < 0 && mag > 0) word |= 1u << sign_bit;
    return word;
  };
  // The exponent is stored in two's complement within exp_bits, so -1 becomes 0x1F in five bits.
  const uint32_t exp_mask = (1u << f.exp_bits) - 1;
  return part(re, f.r_sign, f.r_mag) | part(im, f.i_sign, f.i_mag) | (static_cast<uint32_t>(exponent) & exp_mask);
}

// Each part is clamped to its signed range, rounded and masked. In format 3 the range is
// -4096..4095 and -1 is stored as 0x1FFF; non-finite parts become 0.
uint32_t encode_twos_complement(const TwosComplement& f, double re, double im) {
  const double lo = -static_cast<double>(1u << (f.bits - 1));
  const double hi = static_cast<double>(1u << (f.bits - 1)) - 1;
  const uint32_t mask = (1u << f.bits) - 1;
  auto part = [&](double v) {
    if (!std::isfinite(v)) v = 0;
    const auto q = static_cast<int32_t>(round_int(std::clamp(v, lo, hi)));
    return static_cast<uint32_t>(q) & mask;
  };
  return (part(re) << f.r_shift) | part(im);
}

// Subcarrier number of position k, as the record layout numbers them.
int subcarrier_number(uint32_t k, uint32_t n, bool centred) {
  // Neither order produces 0. In centred order, positions 0..h-1 are -h..-1 and the rest 1..h.
  // Otherwise for n = 64, k = 0..31 give 1..32 and k = 32..63 give -32..-1.
  const int h = static_cast<int>(n / 2);
  const int ki = static_cast<int>(k);
  if (centred) return ki < h ? ki - h : ki - h + 1;
  const int m = static_cast<int>((k + n / 2) % n);
  return ki < h ? m - h + 1 : m - h;
}

// ---------------------------------------------------------------------------
// Channel

struct Path {
  double delay_s;
  double mag;
  double drift;      // radians per record
  double fade_rate;  // radians per record of the fading wobble
  double fade_phase;
  // Indexed by stream pair number; kMaxStreams squared covers a 4x4 station.
  std::array<double, kMaxStreams * kMaxStreams> phase;  // per stream pair
};

struct Subcarrier {
  int number;
  bool carries_signal;
};

struct StationState {
  // Points into CaptureConfig::stations, which must stay unchanged while generate runs.
  const StationConfig* cfg;
  uint16_t subcarriers;
  uint16_t bw_mask;
  double spacing_hz;   // subcarrier spacing
  double sample_s;     // one sample at the channel bandwidth
  // Serves as both the TSF slot and the time t of drift and fading; it rises once per
  // non-duplicate record of this station.
  uint32_t count;      // records written for this station
  int64_t tsf_offset;  // sum of TSF steps so far
  // One generator per station, so a station's draws do not shift when other stations write
  // records.
  Rng rng;
  std::vector<Path> paths;
  std::vector<Subcarrier> layout;
};

uint16_t used_half(const Bandwidth& bw, uint16_t n) {
  // For a non-standard count the signal edge is 7/16 of it, so 100 subcarriers give 43.
  return n == bw.subcarriers ? bw.used_half : static_cast<uint16_t>(n * 7 / 16);
}

// Requires a configuration accepted by check_station, since the bandwidth lookup is dereferenced
// without a check. The order of the random draws fixes the channel for a seed, and changing it
// changes every capture made from that seed.
void init_station(StationState& st, const StationConfig& cfg, uint64_t seed, uint32_t index) {
  const Bandwidth& bw = *find_bandwidth(cfg.bandwidth_mhz);
  st.cfg = &cfg;
  st.subcarriers = cfg.subcarriers ? cfg.subcarriers : bw.subcarriers;
  st.bw_mask = bw.mask;
  // For example, 20 MHz over 64 subcarriers gives a spacing of 312.5 kHz and a 50 ns sample.
  st.spacing_hz = bw.mhz * 1e6 / std::max<uint16_t>(st.subcarriers, 1);
  st.sample_s = 1.0 / (bw.mhz * 1e6);
  st.count = 0;
  st.tsf_offset = 0;
  st.rng = Rng{mix_seed(seed, index + 1)};

  const ChannelModel& ch = cfg.channel_model;
  const double max_delay = ch.max_delay_ns * 1e-9;
  st.paths.resize(ch.taps);
  double power = 0;
  for (uint32_t l = 0; l < ch.taps; ++l) {
    Path& p = st.paths[l];
    // The direct path comes first and strongest; the echoes arrive at
    // random delays up to max_delay, weaker the later they come.
    p.delay_s = l == 0 ? 0.0 : max_delay * st.rng.uniform(0.05, 1.0);
    // An echo at the full delay is scaled by e^-2; with max_delay 0 every echo has delay 0 and
    // decay 1.
    const double decay = max_delay > 0 ? std::exp(-2.0 * p.delay_s / max_delay) : 1.0;
    p.mag = l == 0 ? kDirectPath : decay * st.rng.uniform(0.4, 1.0);
    p.drift = st.rng.uniform(-ch.drift, ch.drift);
    p.fade_rate = st.rng.uniform(0.01, 0.05);
    p.fade_phase = st.rng.uniform(0, 2 * std::numbers::pi);
    for (double& ph : p.phase) ph = st.rng.uniform(0, 2 * std::numbers::pi);
    power += p.mag * p.mag;
  }
  // Scales the paths so the square root of their summed power equals amplitude: with one tap the
  // direct path gets exactly amplitude.
  const double norm = power > 0 ? ch.amplitude / std::sqrt(power) : 0.0;
  for (Path& p : st.paths) p.mag *= norm;

  const int edge = used_half(bw, st.subcarriers);
  const bool dc_null = st.subcarriers >= 128;
  const bool centred = cfg.features & 1;
  st.layout.resize(st.subcarriers);
  for (uint32_t k = 0; k < st.subcarriers; ++k) {
    const int f = subcarrier_number(k, st.subcarriers, centred);
    const int a = std::abs(f);
    // A position carries signal when |f| is within the edge and, from 128 subcarriers up, is not
    // ±1.
    st.layout[k] = {f, a <= edge && !(dc_null && a <= 1)};
  }
}

// Fills the words of the station's next record: per stream pair, H over the
// subcarriers, then noise, then quantisation.
void channel_words(StationState& st, std::vector<uint32_t>& words) {
  const StationConfig& cfg = *st.cfg;
  const ChannelModel& ch = cfg.channel_model;
  // Zero streams on either side give no words, leaving the data section empty apart from padding.
  const uint32_t pairs = uint32_t{cfg.sts_streams} * cfg.rx_streams;
  const uint32_t n = st.subcarriers;
  words.resize(static_cast<size_t>(pairs) * n);
  if (words.empty()) return;

  const double t = st.count;
  // Drawn once per record and shared by all stream pairs, as is the timing offset of up to half a
  // sample either way.
  const double common_phase = st.rng.uniform(0, 2 * std::numbers::pi);
  const double timing = st.rng.uniform(-0.5, 0.5) * st.sample_s;
  // Per-part deviation chosen so the complex noise RMS equals amplitude * noise: 600 * 0.02 gives
  // an RMS of 12, about 8.49 per part.
  const double noise_sd = ch.amplitude * ch.noise * std::numbers::sqrt2 / 2;
  const size_t taps = st.paths.size();

  // step[l] turns a path's phasor by one subcarrier spacing, so each consecutive subcarrier number
  // costs one complex multiply instead of a cos and a sin.
  std::array<Cplx, kMaxTaps> gain{}, phasor{}, step{};
  for (size_t l = 0; l < taps; ++l)
    step[l] = polar(1.0, -2 * std::numbers::pi * st.spacing_hz * (st.paths[l].delay_s + timing));

  size_t w = 0;
  for (uint32_t pair = 0; pair < pairs; ++pair) {
    for (size_t l = 0; l < taps; ++l) {
      const Path& p = st.paths[l];
      const double fade = 1.0 + ch.fading * std::sin(p.fade_rate * t + p.fade_phase);
      gain[l] = polar(p.mag * fade, p.phase[pair] + p.drift * t + common_phase);
    }
    int prev = 0;
    for (uint32_t k = 0; k < n; ++k, ++w) {
      const Subcarrier& sc = st.layout[k];
      // The phasor is recomputed directly at the first position and wherever the numbering jumps,
      // such as -1 to 1 in centred order or 32 to -32 in the other order.
      if (k == 0 || sc.number != prev + 1) {
        for (size_t l = 0; l < taps; ++l)
          phasor[l] = polar(1.0, -2 * std::numbers::pi * st.spacing_hz * sc.number * (st.paths[l].delay_s + timing));
      } else {
        for (size_t l = 0; l < taps; ++l) phasor[l] = mul(phasor[l], step[l]);
      }
      prev = sc.number;
      Cplx h;
      if (sc.carries_signal)
        for (size_t l = 0; l < taps; ++l) {
          const Cplx g = mul(gain[l], phasor[l]);
          h.re += g.re;
          h.im += g.im;
        }
      // Noise is drawn for every position, signal or not, so the number of draws depends only on
      // the word count.
      const auto noise = st.rng.noise_pair();
      const double re = h.re + noise_sd * noise[0];
      const double im = h.im + noise_sd * noise[1];
      words[w] = encode_word(cfg.format, re, im);
    }
  }
}

// ---------------------------------------------------------------------------
// Capture

// append_record without the allocation guard, for callers that guard a
// whole capture.
int32_t write_record(std::vector<uint8_t>& out, const Header& h, std::span<const uint32_t> words, Checksum mode) {
  const size_t start = out.size();
  // resize zero-fills, which supplies the padding after the words. The header is encoded last,
  // once the data and its checksum are known.
  out.resize(start + kHeaderBytes + h.data_bytes, 0);
  uint8_t* data = out.data() + start + kHeaderBytes;
  const size_t n = std::min<size_t>(words.size(), h.data_bytes / 4);
  for (size_t i = 0; i < n; ++i) put_u32(data + 4 * i, words[i]);
  // For example, data_bytes 10 with 3 words writes two whole words and the first 2 bytes of the
  // third; any words beyond data_bytes are dropped.
  const size_t tail = std::min<size_t>(h.data_bytes - 4 * n, words.size() > n ? 4 : 0);
  if (tail) {  // a data section that ends inside a word keeps the word's first bytes
    uint8_t last[4];
    put_u32(last, words[n]);
    std::memcpy(data + 4 * n, last, tail);
  }
  // The sum also covers the zero padding.
  const uint16_t sum = data_checksum({data, h.data_bytes});
  uint16_t stored = 0;
  switch (mode) {
    case Checksum::none:
      stored = 0;
      break;
    case Checksum::compute:
      stored = sum;
      break;
    case Checksum::corrupt:
      stored = corrupt_checksum(sum);
      break;
    case Checksum::as_given:
      stored = h.data_checksum;
      break;
  }
  encode_header(h, stored, out.data() + start);
  return static_cast<int32_t>(kHeaderBytes + h.data_bytes);
}

// For example, a 4x4 station with 1024 subcarriers needs 4 * 16 * 1024 = 65536 bytes, one too
// many, so the result is kTooLarge; 160 MHz 4x4 with 512 subcarriers needs 32768.
int32_t check_station(const StationConfig& s) {
  const Bandwidth* bw = find_bandwidth(s.bandwidth_mhz);
  if (!bw || s.format > 5 || s.sts_streams > kMaxStreams || s.rx_streams > kMaxStreams || s.extra_data_bytes % 4 != 0)
    return kBadArgument;
  const ChannelModel& ch = s.channel_model;
  // The !(x >= 0) tests also reject NaN; the sum catches an infinite value in any of those
  // non-negative fields.
  if (ch.taps < 1 || ch.taps > kMaxTaps || !(ch.max_delay_ns >= 0) || !(ch.amplitude >= 0) || !(ch.noise >= 0) ||
      !(ch.fading >= 0) || !std::isfinite(ch.drift) ||
      !std::isfinite(ch.max_delay_ns + ch.amplitude + ch.noise + ch.fading))
    return kBadArgument;
  const uint32_t n = s.subcarriers ? s.subcarriers : bw->subcarriers;
  const uint64_t bytes = 4ull * s.sts_streams * s.rx_streams * n + s.extra_data_bytes;
  return bytes > kMaxDataBytes ? kTooLarge : kOk;
}

int32_t check_capture(const CaptureConfig& cfg) {
  // With no records, any station list is accepted because nothing is generated. The 256-station
  // limit keeps every station index within RecordInfo's uint8_t.
  if (cfg.records == 0) return kOk;
  if (cfg.stations.empty() || cfg.stations.size() > 256 || cfg.records > INT32_MAX) return kBadArgument;
  for (const auto& s : cfg.stations)
    if (int32_t r = check_station(s); r != kOk) return r;
  if (cfg.garbage_bytes > kMaxGarbage) return kBadArgument;
  for (const auto& e : cfg.plan)
    if (e.events.garbage_before > kMaxGarbage) return kBadArgument;
  return kOk;
}

// For example, period 3 hits indices 2, 5 and 8, the 3rd, 6th and 9th records; period 0 never
// hits.
bool every(uint32_t period, uint32_t index) { return period && (index + 1) % period == 0; }

// Periodic events come first, then every plan entry for this index: gaps, TSF steps and garbage
// add up, flags combine by OR, and a non-zero planned error replaces the earlier one. The plan
// must be sorted by record and index must rise by one per call, because cursor only moves forward.
RecordEvents events_at(const CaptureConfig& cfg, const std::vector<const PlannedEvent*>& plan, size_t& cursor,
                       uint32_t index) {
  RecordEvents ev;
  if (every(cfg.gap_every, index)) ev.id_gap += cfg.gap_size;
  if (every(cfg.dup_every, index)) ev.duplicate = true;
  if (every(cfg.tsf_step_every, index)) ev.tsf_step += cfg.tsf_step;
  if (every(cfg.error_every, index))
    ev.error = cfg.error_code ? cfg.error_code : kErrorCycle[(index / cfg.error_every) % kErrorCycle.size()];
  if (every(cfg.bad_checksum_every, index)) ev.bad_checksum = true;
  if (every(cfg.garbage_every, index)) ev.garbage_before += cfg.garbage_bytes;
  if (every(cfg.no_data_every, index)) ev.no_data = true;
  if (every(cfg.short_data_every, index)) ev.short_data = true;
  for (; cursor < plan.size() && plan[cursor]->record == index; ++cursor) {
    const RecordEvents& p = plan[cursor]->events;
    ev.id_gap += p.id_gap;
    ev.duplicate |= p.duplicate;
    ev.tsf_step += p.tsf_step;
    if (p.error) ev.error = p.error;
    ev.bad_checksum |= p.bad_checksum;
    ev.no_data |= p.no_data;
    ev.short_data |= p.short_data;
    ev.garbage_before += p.garbage_before;
  }
  return ev;
}

// Garbage never holds 'V', so no magic can start inside it.
void append_garbage(std::vector<uint8_t>& out, Rng& rng, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) {
    auto b = static_cast<uint8_t>(rng.next());
    out.push_back(b == 'V' ? uint8_t{0xA5} : b);
  }
}

int8_t clamp_i8(int v) { return static_cast<int8_t>(std::clamp(v, -128, 127)); }

// The RSSI gets a random -3..+3 dB and each receive chain 0..4 dB below that, drawn before the
// no_data return, so no-data records consume the same draws.
Header station_header(StationState& st, uint32_t global_id, uint64_t rx_time, const RecordEvents& ev) {
  const StationConfig& c = *st.cfg;
  Header h;
  h.format_type = c.format;
  h.frame_control = c.frame_control;
  h.global_id = global_id;
  h.header_len = c.header_len;
  h.trigger_mode = c.trigger_mode;
  h.dot11_mode = c.dot11_mode;
  h.rx_time = rx_time;
  h.error = ev.error;
  h.features = c.features;
  h.peer_mac = c.mac;
  h.bsscfg_mac = c.bsscfg_mac;
  h.sts_streams = c.sts_streams;
  h.rx_streams = c.rx_streams;
  h.subcarriers = st.subcarriers;
  h.band = c.band;
  h.bandwidth = st.bw_mask;
  h.channel = c.channel;
  h.rate = c.rate;
  h.rx_bw = static_cast<uint8_t>(st.bw_mask);
  // One bit per receive chain: 2 chains give 0x3 and 0 chains give 0.
  h.rx_idx_mask = static_cast<uint8_t>((1u << c.rx_streams) - 1);
  h.rssi = clamp_i8(c.rssi + static_cast<int>(st.rng.next() % 7) - 3);
  h.noise = c.noise;
  for (uint32_t r = 0; r < c.rx_streams; ++r) h.rssi_ant[r] = clamp_i8(h.rssi - static_cast<int>(st.rng.next() % 5));
  if (ev.no_data) {
    h.subcarriers = 0;  // keeps the record well formed with data_bytes 0
    h.data_bytes = 0;
    return h;
  }
  const uint32_t words = uint32_t{c.sts_streams} * c.rx_streams * st.subcarriers;
  h.data_bytes = static_cast<uint16_t>(4 * words + c.extra_data_bytes);
  // A short record drops one word and all padding: 64 subcarriers at 1x1 with 16 padding bytes
  // give 252 data bytes instead of 272.
  if (ev.short_data && words > 0) h.data_bytes = static_cast<uint16_t>(4 * words - 4);
  return h;
}

// The TSF is tsf_start + count * interval, plus a jitter of 0..tsf_jitter inclusive, plus the
// summed steps. A total below 0 gives 0: base 1,000,000 with offset -2,000,000 yields 0.
uint64_t station_tsf(StationState& st) {
  const StationConfig& c = *st.cfg;
  const uint64_t base = c.tsf_start + uint64_t{st.count} * c.tsf_interval +
                        (c.tsf_jitter ? st.rng.next() % (uint64_t{c.tsf_jitter} + 1) : 0);
  if (st.tsf_offset < 0 && static_cast<uint64_t>(-st.tsf_offset) > base) return 0;
  return base + static_cast<uint64_t>(st.tsf_offset);
}

// Output that may stream to a file: everything before the last record is
// written out once the buffer grows past kFlushBytes, so the last record
// stays available for duplicates and for cutting.
struct Sink {
  std::vector<uint8_t>& buf;
  FILE* file;
  uint64_t flushed = 0;  // bytes already written to the file
  // Once set, failed stays set; flushed still advances, so logged offsets keep matching file
  // positions.
  bool failed = false;

  uint64_t position() const { return flushed + buf.size(); }
  // Writes out the bytes before `keep_from`; returns where they now start.
  size_t flush_before(size_t keep_from) {
    // Without a file, as in append_capture, nothing is written and the buffer keeps growing.
    if (!file || keep_from == 0) return keep_from;
    if (std::fwrite(buf.data(), 1, keep_from, file) != keep_from) failed = true;
    flushed += keep_from;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(keep_from));
    return 0;
  }
  bool finish() {
    if (file && !buf.empty() && std::fwrite(buf.data(), 1, buf.size(), file) != buf.size()) failed = true;
    return !failed;
  }
};

// Shared by append_capture and write_capture. For each record it merges events, flushes a large
// buffer, writes garbage, then either copies the previous record or writes the next station's
// record, and logs it.
int32_t generate(const CaptureConfig& cfg, Sink& sink, std::vector<RecordInfo>* log) {
  if (int32_t r = check_capture(cfg); r != kOk) return r;
  if (cfg.records == 0) return 0;

  std::vector<StationState> stations(cfg.stations.size());
  for (size_t i = 0; i < stations.size(); ++i)
    init_station(stations[i], cfg.stations[i], cfg.seed, static_cast<uint32_t>(i));
  Rng garbage_rng{mix_seed(cfg.seed, 0)};

  std::vector<const PlannedEvent*> plan;
  for (const auto& e : cfg.plan) plan.push_back(&e);
  // stable_sort keeps entries for the same record in configuration order, which decides which
  // planned error wins.
  std::stable_sort(plan.begin(), plan.end(),
                   [](const PlannedEvent* a, const PlannedEvent* b) { return a->record < b->record; });
  size_t cursor = 0;

  std::vector<uint32_t> words;
  std::vector<uint8_t>& out = sink.buf;
  size_t last_start = out.size();  // in the buffer
  RecordInfo last{};
  uint32_t global_id = cfg.first_id;
  uint32_t turn = 0;

  for (uint32_t i = 0; i < cfg.records; ++i) {
    const RecordEvents ev = events_at(cfg, plan, cursor, i);
    // The flush keeps everything from last_start on, so the previous record stays in the buffer
    // for a duplicate; after a flush last_start is 0.
    if (sink.file && out.size() >= kFlushBytes) last_start = sink.flush_before(last_start);
    append_garbage(out, garbage_rng, ev.garbage_before);
    const size_t start = out.size();
    RecordInfo info;
    // A duplicate at index 0 has nothing to copy and is written as an ordinary record.
    if (ev.duplicate && i > 0) {
      out.resize(start + last.length);  // may move the buffer: copy by position
      std::memcpy(out.data() + start, out.data() + last_start, last.length);
      // The copy keeps the previous entry's station, running number and flags; only offset and
      // garbage are set below.
      info = last;
      info.duplicate = true;
    } else {
      StationState& st = stations[turn % stations.size()];
      info.station = static_cast<uint8_t>(turn % stations.size());
      ++turn;
      // Record 0 gets first_id plus any gap, later records the previous number + 1 plus any gap,
      // in wrapping uint32_t arithmetic. For example, first_id 1 with a gap of 2 at index 1 gives
      // 1, 4, 5.
      global_id = (i == 0 ? cfg.first_id : global_id + 1) + ev.id_gap;
      // The step is added before the TSF is computed, so it applies to this record and every later
      // record of this station.
      st.tsf_offset += ev.tsf_step;
      // station_tsf runs as an argument before station_header's body, so the jitter draw comes
      // before the RSSI draws.
      const Header h = station_header(st, global_id, station_tsf(st), ev);
      if (ev.no_data)
        words.clear();
      else
        channel_words(st, words);
      // count rises only after the TSF and the channel have used it, so the first record sits at
      // tsf_start with t = 0.
      ++st.count;
      Checksum mode = ev.bad_checksum ? Checksum::corrupt : st.cfg->checksum ? Checksum::compute : Checksum::none;
      write_record(out, h, words, mode);
      info.global_id = h.global_id;
      info.rx_time = h.rx_time;
      info.error = h.error;
      info.bad_checksum = ev.bad_checksum;
      // station_header shortens neither no-data nor zero-word records, so those are not marked
      // short.
      info.short_data = ev.short_data && !ev.no_data && !words.empty();
      info.length = kHeaderBytes + h.data_bytes;
      // Read back from the written header, so the log shows the stored value whichever checksum
      // mode was used.
      info.data_checksum = static_cast<uint16_t>(out[start + 78] | out[start + 79] << 8);
    }
    // Offset in the file, or in the output vector including whatever it held before
    // append_capture.
    info.offset = sink.flushed + start;
    info.garbage_before = ev.garbage_before;
    info.written = info.length;
    last_start = start;
    last = info;
    if (log) log->push_back(info);
  }

  // Cuts the last record, duplicate or not, to at most length - 1 bytes so it is always short; a
  // 336-byte record keeps 168 by default.
  if (cfg.split_last) {
    uint32_t keep = cfg.split_keep ? cfg.split_keep : last.length / 2;
    keep = std::min(keep, last.length - 1);
    out.resize(last_start + keep);
    if (log) log->back().written = keep;
  }
  return static_cast<int32_t>(cfg.records);
}

// Deleter for the early returns; the success paths release the pointer and call fclose themselves
// to check its result.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

const char* result_text(int32_t result) {
  for (const auto& r : kResultNames)
    if (r.code == result) return r.text;
  // Positive values are record counts, hence "ok".
  return result > 0 ? "ok" : "unknown error";
}

uint16_t data_checksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  // A 32-bit sum cannot overflow for up to 65535 bytes; the cast takes it modulo 65536.
  return static_cast<uint16_t>(sum);
}

uint32_t encode_word(uint8_t format, double re, double im) {
  switch (format) {
    case 0:
    case 1:
      return encode_sign_magnitude(kFormat1, re, im);
    case 2:
      return encode_sign_magnitude(kFormat2, re, im);
    case 3:
      return encode_twos_complement(kFormat3, re, im);
    case 4:
      return encode_twos_complement(kFormat4, re, im);
    case 5:
      return encode_sign_magnitude(kFormat5, re, im);
    default:
      return 0;
  }
}

// Turns a failed allocation while growing out into kNoMemory.
int32_t append_record(std::vector<uint8_t>& out, const Header& h, std::span<const uint32_t> words, Checksum mode) {
  try {
    return write_record(out, h, words, mode);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

StationConfig make_station(uint32_t index) {
  StationConfig s;
  // The last two MAC bytes hold index + 1, high byte first: index 255 gives 02:00:00:00:01:00.
  s.mac = {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>((index + 1) >> 8), static_cast<uint8_t>(index + 1)};
  s.bsscfg_mac = {0x02, 0x00, 0x00, 0x00, 0xAA, 0x01};
  s.tsf_start = 1000000 + uint64_t{index} * 1000;
  // The mean RSSI falls 4 dB per index and repeats every 8 indices: -42 for index 0, -70 for index
  // 7.
  s.rssi = clamp_i8(-42 - static_cast<int>(index % 8) * 4);
  return s;
}

uint16_t subcarriers_for_bandwidth(uint16_t mhz) {
  const Bandwidth* b = find_bandwidth(mhz);
  return b ? b->subcarriers : 0;
}

uint16_t bandwidth_mask(uint16_t mhz) {
  const Bandwidth* b = find_bandwidth(mhz);
  return b ? b->mask : 0;
}

// Remembers the sizes of out and log so a failed allocation truncates both back; a configuration
// error returns before anything is appended.
int32_t append_capture(std::vector<uint8_t>& out, const CaptureConfig& cfg, std::vector<RecordInfo>* log) {
  const size_t out_size = out.size(), log_size = log ? log->size() : 0;
  try {
    Sink sink{out, nullptr};
    return generate(cfg, sink, log);
  } catch (const std::bad_alloc&) {
    out.resize(out_size);
    if (log) log->resize(log_size);
    return kNoMemory;
  }
}

// The configuration is checked before fopen, so an invalid one leaves an existing file untouched.
// Failed block writes are collected in the sink and reported as kWriteFailed after the final write
// and fclose.
int32_t write_capture(const char* path, const CaptureConfig& cfg, std::vector<RecordInfo>* log) {
  if (!path) return kBadArgument;
  if (int32_t r = check_capture(cfg); r != kOk) return r;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "wb"));
  if (!file) return kOpenFailed;
  std::vector<uint8_t> buf;
  Sink sink{buf, file.get()};
  int32_t r = 0;
  try {
    r = generate(cfg, sink, log);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  const bool written = sink.finish();
  if (std::fclose(file.release()) != 0 || !written) return kWriteFailed;
  return r;
}

int32_t write_file(const char* path, std::span<const uint8_t> bytes) {
  if (!path) return kBadArgument;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "wb"));
  if (!file) return kOpenFailed;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return kWriteFailed;
  if (std::fclose(file.release()) != 0) return kWriteFailed;
  return kOk;
}

}  // namespace csi_synth
