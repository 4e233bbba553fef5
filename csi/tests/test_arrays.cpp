/*
 * Checks record decoding from the outside. Records built with the fixture helpers are decoded into
 * complex arrays and compared with hand-packed words, with the scalar word decoder and with exact
 * values. The same records go to the metadata reader, which reports header fields, shape, checksum
 * state and whether the data section may be read at all. The remaining tests cover the helpers
 * that work on decoded arrays: subcarrier index order, amplitude and phase per element, and phase
 * unwrapping per run of subcarriers. Each refusal is pinned to one named error constant.
 */
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "csi_fixture.h"
#include "vorn/csi_arrays.h"

namespace {

using cf = std::complex<float>;

// Format 3 word for R + iI (13-bit two's complement each), packed by hand.
std::uint32_t format3(int re, int im) {
  // Each part is masked to 13 bits, so a negative int lands as its two's complement: format3(-1,
  // -1) gives 0x03FFFFFF, the format 3 word that KnownWordsPerFormat expects to read as -1 - i.
  return ((static_cast<std::uint32_t>(re) & 0x1FFFu) << 13) | (static_cast<std::uint32_t>(im) & 0x1FFFu);
}

std::vector<cf> decode(const std::vector<std::uint8_t>& rec, std::size_t capacity) {
  // Every slot starts at -99 - 99i, a value no test word decodes to, so a slot the decoder leaves
  // unwritten fails the comparison instead of passing as zero.
  std::vector<cf> out(capacity, cf{-99.0f, -99.0f});
  const std::int32_t n = vorn_csi_record_decode(rec.data(), static_cast<std::uint32_t>(rec.size()), out);
  // The decoder returns the number of values it wrote; callers size capacity to the record's exact
  // word count, so any other count is a failure.
  EXPECT_EQ(n, static_cast<std::int32_t>(capacity));
  return out;
}

}  // namespace

TEST(Arrays, LayoutIsStreamThenChainThenSubcarrier) {
  auto h = fixture::header(4);
  h.format_type = 3;
  h.sts_streams = 2;
  h.rx_streams = 3;
  // 2 space-time streams times 3 receive chains times 4 subcarriers is 24 words of 4 bytes, 96
  // data bytes.
  h.data_bytes = 2 * 3 * 4 * 4;
  std::vector<std::uint32_t> words;
  for (int s = 0; s < 2; ++s)
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) words.push_back(format3(100 * s + 10 * r + k, -(s + 1)));
  const auto out = decode(fixture::record(h, words), 24);
  for (int s = 0; s < 2; ++s)
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) {
        // Flat index (s * 3 + r) * 4 + k: for s = 1, r = 2, k = 3 that is slot 23, expected to
        // hold 123 - 2i.
        EXPECT_EQ(out[(s * 3 + r) * 4 + k], cf(100.0f * s + 10.0f * r + k, -(s + 1.0f))) << s << r << k;
      }
}

TEST(Arrays, KnownWordsPerFormat) {
  struct word_case {
    std::uint8_t format;
    std::uint32_t word;
    cf value;
  };
  const word_case cases[] = {
      {1, 0x00404021, {-2.0f, 2.0f}},                            // (-1 + i) * 2^1
      {0, 0x00404021, {-2.0f, 2.0f}},                            // format 0 reads as 1
      {1, 0x003FFFF0, {255.0f / 65536.0f, -255.0f / 65536.0f}},  // 2^-16
      {2, (1u << 29) | (5u << 18) | (7u << 6) | 0x20, {-5.0f * std::ldexp(1.0f, -32), 7.0f * std::ldexp(1.0f, -32)}},
      {2, (3u << 18) | (1u << 17) | (2u << 6) | 31, {3.0f * 2147483648.0f, -2.0f * 2147483648.0f}},
      {3, 0x03FFFFFF, {-1.0f, -1.0f}},
      {4, (0x2000u << 14) | 0x1FFF, {-8192.0f, 8191.0f}},
      {5, (1u << 24) | (0x1FFu << 15) | (3u << 5) | 0x0F, {-511.0f * 32768.0f, 3.0f * 32768.0f}},
      {6, 0xFFFFFFFF, {0.0f, 0.0f}},  // unknown format: zeros
  };
  // Each case is a one-word record, so only element 0 is checked. The format 4 case puts the real
  // part above bit 13 and the imaginary part in the low 14 bits, both signed: 0x2000 reads as
  // -8192 and 0x1FFF as 8191.
  for (const auto& c : cases) {
    auto h = fixture::header(1);
    h.format_type = c.format;
    EXPECT_EQ(decode(fixture::record(h, {c.word}), 1)[0], c.value)
        << "format " << int(c.format) << std::hex << " word " << c.word;
  }
}

// The fast per-format loops agree with the scalar word decoder on every bit
// pattern class (random words, all signs and exponents).
TEST(Arrays, AgreesWithScalarDecoderOnRandomWords) {
  // A fixed seed gives the same 512 words per format on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (std::uint8_t format = 1; format <= 5; ++format) {
    auto h = fixture::header(512);
    h.format_type = format;
    std::vector<std::uint32_t> words(512);
    for (auto& w : words) w = rng();
    const auto out = decode(fixture::record(h, words), 512);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const vorn_csi_word w = vorn_csi_word_decode(words[i], format);
      // The expectation scales in double with ldexp and narrows once to float. ASSERT_EQ compares
      // exactly, so the fast loops must round the same way, and the first mismatch stops the test.
      const cf expect(static_cast<float>(std::ldexp(w.real, w.exponent)),
                      static_cast<float>(std::ldexp(w.imag, w.exponent)));
      ASSERT_EQ(out[i], expect) << "format " << int(format) << std::hex << " word " << words[i];
    }
  }
}

TEST(Arrays, RefusedRecordsAndShortOutput) {
  auto h = fixture::header(4);
  auto rec = fixture::record(h);
  std::vector<cf> out(4);
  EXPECT_EQ(vorn_csi_record_decode(nullptr, 84, out), VORN_CSI_ARRAYS_BAD_ARGUMENT);
  // 79 bytes is one short of the 80-byte header, so the record is refused before any field is
  // read.
  EXPECT_EQ(vorn_csi_record_decode(rec.data(), 79, out), VORN_CSI_ARRAYS_BAD_ARGUMENT);
  // The header still announces its full data_bytes, but the given length drops the last word, so
  // the data would run past the record.
  EXPECT_EQ(vorn_csi_record_decode(rec.data(), static_cast<std::uint32_t>(rec.size() - 4), out),
            VORN_CSI_ARRAYS_UNREADABLE);  // data section longer than the framed record
  std::vector<cf> small(3);
  // Three slots for four words: the decoder refuses instead of writing a partial array.
  EXPECT_EQ(vorn_csi_record_decode(rec.data(), static_cast<std::uint32_t>(rec.size()), small),
            VORN_CSI_ARRAYS_TOO_SMALL);

  h.header_len = 84;  // readers refuse the data of such records
  rec = fixture::record(h);
  EXPECT_EQ(vorn_csi_record_decode(rec.data(), static_cast<std::uint32_t>(rec.size()), out),
            VORN_CSI_ARRAYS_UNREADABLE);
  vorn_csi_record_meta meta{};
  // Reading the metadata still succeeds on the header_len 84 record; only data_readable marks its
  // data as off limits.
  ASSERT_EQ(vorn_csi_record_meta_read(rec.data(), static_cast<std::uint32_t>(rec.size()), &meta), 0);
  EXPECT_FALSE(meta.data_readable);

  h = fixture::header(4);
  h.rx_streams = 2;  // announces 8 words, carries 4
  rec = fixture::record(h);
  EXPECT_EQ(vorn_csi_record_decode(rec.data(), static_cast<std::uint32_t>(rec.size()), out),
            VORN_CSI_ARRAYS_UNREADABLE);

  h = fixture::header(0);  // no words at all: a valid, empty record
  rec = fixture::record(h);
  // An empty span is enough output for zero words, and the result is 0, not an error.
  EXPECT_EQ(vorn_csi_record_decode(rec.data(), static_cast<std::uint32_t>(rec.size()), {}), 0);
}

TEST(Arrays, MetadataAndChecksumState) {
  auto h = fixture::header(4, 0x12345, 0x1122334455ull);
  h.format_type = 0;
  h.error = 21;
  h.rate = 0x05000F07;
  h.rssi_ant[0] = -41;
  h.rssi_ant[3] = -77;
  h.rx_streams = 1;
  h.features = 1;
  // The trailing true builds the record with a checksum, which the reader reports as ok.
  auto rec = fixture::record(h, {}, true);
  vorn_csi_record_meta m{};
  ASSERT_EQ(vorn_csi_record_meta_read(rec.data(), static_cast<std::uint32_t>(rec.size()), &m), 0);
  EXPECT_EQ(m.rx_time, 0x1122334455ull);
  EXPECT_EQ(m.global_id, 0x12345u);
  EXPECT_EQ(m.error, 21);
  EXPECT_EQ(m.rate, 0x05000F07u);
  // format_type 0 is reported as format 1, just as the decoder reads format 0 words as format 1.
  EXPECT_EQ(m.format, 1);
  // Frame control, bandwidth, channel, RSSI, noise and the MAC are not set in this test, so these
  // values come from fixture::header.
  EXPECT_EQ(m.frame_control, 0x0088);
  EXPECT_EQ(m.bandwidth, 0x4);
  EXPECT_EQ(m.channel, 36);
  EXPECT_EQ(m.features, 1);
  EXPECT_EQ(m.rssi, -40);
  EXPECT_EQ(m.noise, -90);
  EXPECT_EQ(m.rssi_ant[0], -41);
  EXPECT_EQ(m.rssi_ant[3], -77);
  EXPECT_EQ(m.peer_mac[5], 0x55);
  EXPECT_EQ(m.shape, (vorn_csi_shape{1, 1, 4}));
  EXPECT_EQ(m.checksum, vorn_csi_checksum_state::ok);
  EXPECT_TRUE(m.data_readable);

  rec[VORN_CSI_HEADER_LEN] ^= 1;  // one data bit flipped
  ASSERT_EQ(vorn_csi_record_meta_read(rec.data(), static_cast<std::uint32_t>(rec.size()), &m), 0);
  // The checksum covers the data section: one flipped bit in the first data byte turns ok into
  // wrong.
  EXPECT_EQ(m.checksum, vorn_csi_checksum_state::wrong);
  rec = fixture::record(fixture::header(4));
  ASSERT_EQ(vorn_csi_record_meta_read(rec.data(), static_cast<std::uint32_t>(rec.size()), &m), 0);
  // A record built without the flag has no checksum, which is reported as absent, not as wrong.
  EXPECT_EQ(m.checksum, vorn_csi_checksum_state::absent);

  // A wrong first byte breaks the magic, and the reader refuses the record just as it refuses a
  // short length or a null output.
  rec[0] = 'X';
  EXPECT_EQ(vorn_csi_record_meta_read(rec.data(), static_cast<std::uint32_t>(rec.size()), &m),
            VORN_CSI_ARRAYS_BAD_ARGUMENT);
  EXPECT_EQ(vorn_csi_record_meta_read(rec.data(), 79, &m), VORN_CSI_ARRAYS_BAD_ARGUMENT);
  EXPECT_EQ(vorn_csi_record_meta_read(rec.data(), static_cast<std::uint32_t>(rec.size()), nullptr),
            VORN_CSI_ARRAYS_BAD_ARGUMENT);
}

TEST(Arrays, SubcarrierIndicesFollowTheFeatureBit) {
  std::int16_t idx[4];
  // Without the feature bit the indices run positive half first, 1 2 then -2 -1. With it they run
  // ascending, -2 -1 1 2. Zero appears in neither order.
  ASSERT_EQ(vorn_csi_subcarrier_indices(4, false, idx), 4);
  EXPECT_EQ((std::vector<std::int16_t>(idx, idx + 4)), (std::vector<std::int16_t>{1, 2, -2, -1}));
  ASSERT_EQ(vorn_csi_subcarrier_indices(4, true, idx), 4);
  EXPECT_EQ((std::vector<std::int16_t>(idx, idx + 4)), (std::vector<std::int16_t>{-2, -1, 1, 2}));
  // Five indices do not fit the four-slot array.
  EXPECT_EQ(vorn_csi_subcarrier_indices(5, true, idx), VORN_CSI_ARRAYS_TOO_SMALL);
  std::vector<std::int16_t> wide(512);
  ASSERT_EQ(vorn_csi_subcarrier_indices(512, true, wide), 512);
  // 512 subcarriers with the bit set run from -256 to 256 and skip zero.
  EXPECT_EQ(wide.front(), -256);
  EXPECT_EQ(wide.back(), 256);
}

TEST(Arrays, AmplitudeAndPhaseKeepTheQuadrant) {
  constexpr float pi = std::numbers::pi_v<float>;
  const cf csi[] = {{3, 4}, {-1, -1}, {-1, 1}, {0, -2}, {-5, 0}};
  const float amplitude[] = {5.0f, std::sqrt(2.0f), std::sqrt(2.0f), 2.0f, 5.0f};
  // These are two-argument arctangent phases: (-1, -1) lands at -3pi/4, not pi/4, and (-5, 0)
  // lands at pi.
  const float phase[] = {std::atan(4.0f / 3.0f), -3 * pi / 4, 3 * pi / 4, -pi / 2, pi};
  float a[5], p[5];
  ASSERT_EQ(vorn_csi_amplitude(csi, a), 5);
  ASSERT_EQ(vorn_csi_phase(csi, p), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(a[i], amplitude[i]) << i;
    EXPECT_FLOAT_EQ(p[i], phase[i]) << i;
  }
  // An output one element shorter than the input is refused.
  EXPECT_EQ(vorn_csi_phase(csi, std::span<float>(p, 4)), VORN_CSI_ARRAYS_TOO_SMALL);
}

TEST(Arrays, UnwrapRestoresARampPerStreamPair) {
  // Two stream pairs of 16 subcarriers with slopes 1.3 and -2.9 rad per
  // subcarrier: wrapped into -pi..pi, unwrapped back to the ramps.
  const double slopes[] = {1.3, -2.9};
  std::vector<float> phase;
  for (double slope : slopes)
    for (int k = 0; k < 16; ++k)
      phase.push_back(static_cast<float>(std::remainder(0.5 + slope * k, 2 * std::numbers::pi)));
  // A run length of 16 splits the 32 values into two runs, one per stream pair, that are unwrapped
  // separately. Both slopes stay below pi in magnitude, so every true step between neighbours is
  // shorter than pi.
  ASSERT_EQ(vorn_csi_phase_unwrap(phase, 16), 32);
  for (int run = 0; run < 2; ++run)
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(phase[run * 16 + k], 0.5 + slopes[run] * k, 1e-5) << run << " " << k;
  // A zero run length is refused, and so is one that does not divide 32, such as 5.
  EXPECT_EQ(vorn_csi_phase_unwrap(phase, 0), VORN_CSI_ARRAYS_BAD_ARGUMENT);
  EXPECT_EQ(vorn_csi_phase_unwrap(phase, 5), VORN_CSI_ARRAYS_BAD_ARGUMENT);
}
