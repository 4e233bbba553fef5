/*
 * Checks the parser's text dump of a single record, captured from standard output and normalised
 * by the fixture. One whole record is matched line by line. Data lines for every format are
 * compared with lines built independently with snprintf from the scalar word decoder. The other
 * tests cover verbosity levels, result codes, refusals to read data beyond the record, and the
 * name and rate lookups that the header lines use.
 */
#include <cmath>
#include <random>

#include "csi_fixture.h"
#include "vorn/csi_parser.h"

using fixture::capture;
using fixture::normalise;

namespace {

// Returns the dump's result and leaves the captured, normalised text in out. Level 255 prints
// everything; lower levels are checked in ShortResultsAndLevels.
std::int32_t dump(std::vector<std::uint8_t>& rec, std::string& out, int level = 255) {
  std::int32_t result = 0;
  out = normalise(capture([&] {
    result = vorn_csi_parser_packet_dump(nullptr, rec.data(), static_cast<std::int32_t>(rec.size()), level);
  }));
  return result;
}

// The data line as printf would format it, computed independently.
std::string printf_line(int index, std::uint32_t word, int rx, int sts, int sc, int r, int i, int e) {
  const double x = r * std::pow(2.0, e);
  const double y = i * std::pow(2.0, e);
  // Uses the formula the dump line shows: a one-argument arctangent, with phase and angle both 0
  // when x is 0. For (-2, 2) the phase is -0.785398 and the angle -0.785398 / 6.283185 * 180 =
  // -22.5, as in the whole-record test.
  const double phase = x != 0 ? std::atan(y / x) : 0;
  const double angle = x != 0 ? phase / 6.283185307179586 * 180 : 0;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "DATA[ %d ] = 0x%X  ( %d %d %d ) = ( %d + i * %d ) * (2^ %d ) = %lf + i * %lf     %lf %lf %lf", index,
                word, rx, sts, sc, r, i, e, x, y, std::sqrt(x * x + y * y), phase, angle);
  return buf;
}

}  // namespace

TEST(Dump, WholeRecordWithRateChecksumAndDataLines) {
  auto h = fixture::header(2, 0x1234, 987654321012ull);
  h.sts_streams = 2;
  // 2 subcarriers times 2 space-time streams is 4 words, 16 bytes; the receive stream count stays
  // at the fixture's 1, as the STS line shows.
  h.data_bytes = 16;
  h.frame_control = 0x00D4;  // control, subtype 13
  h.trigger_mode = 0x20;
  h.dot11_mode = 5;
  h.features = 0x3;
  h.chip_flag = 0xAB;
  h.band = 3;
  h.bandwidth = 0x0C;
  h.rx_bw = 0x10;
  h.sideband = 1;
  h.rate = 0x05000F07;
  h.rx_idx_mask = 3;
  h.rssi_ant[0] = -41;
  h.rssi_ant[3] = 5;
  // Word 0x404021 is (-1 + i) * 2^1 in format 1, as in KnownWordsPerFormat. The other three words
  // have zero parts, and 0x1F carries only the exponent -1.
  auto rec = fixture::record(h, {0x00404021, 0x00000000, 0x00002000, 0x0000001F}, true);
  std::string out;
  // A matching checksum and readable data make the dump return 0.
  EXPECT_EQ(dump(rec, out), 0);
  // Within each stream the subcarriers print as -1 then 1, the ascending order
  // vorn_csi_subcarrier_indices gives with the feature bit set.
  EXPECT_EQ(out,
            "\n\n=====> New CSI record\n"
            "header_version:2, global_id:4660, data_checksum:0x00E0, RX_time:987654321012\n"
            "format_type:1, frame_control:0xD4, ACK(type=1, subtype=13)\n"
            "trigger_mode:PASSIVE(32), dot11_mode:11ac_VHT(5), error:NONE(0), features:0x3\n"
            "peer mac: 02:11:22:33:44:55  bsscfg mac: 0a:bb:cc:dd:ee:ff\n"
            "chip_flag:0xAB, band:6G(0x3), bandwidth:40MHz(0xC), channel:36\n"
            "rx_bw:80MHz(0x10), sideband:0x1, rate: 0x5000F07  HE-MCS-7(LDPC)(STBC)(TXBF)(DCM)\n"
            "STS streams: 2, RX streams: 1, subcarriers: 2, rx_idx_mask:0x3\n"
            "RSSI: -40, NOISE: -90, RSSI_ANT: -41 0 0 5,  data_length:4 data_bytes:16\n"
            "checksum=0x00E0  computed=0x00E0\n"
            "DATA[ 0 ] = 0x404021  ( 1 1 -1 ) = ( -1 + i * 1 ) * (2^ 1 ) = -2.000000 + i * 2.000000     "
            "2.828427 -0.785398 -22.500000\n"
            "DATA[ 1 ] = 0x0  ( 1 1 1 ) = ( 0 + i * 0 ) * (2^ 0 ) = 0.000000 + i * 0.000000     "
            "0.000000 0.000000 0.000000\n"
            "DATA[ 2 ] = 0x2000  ( 1 2 -1 ) = ( 0 + i * 0 ) * (2^ 0 ) = 0.000000 + i * 0.000000     "
            "0.000000 0.000000 0.000000\n"
            "DATA[ 3 ] = 0x1F  ( 1 2 1 ) = ( 0 + i * 0 ) * (2^ -1 ) = 0.000000 + i * 0.000000     "
            "0.000000 0.000000 0.000000\n");
}

TEST(Dump, DataLinesMatchPrintfForEveryFormat) {
  std::mt19937 rng(7);
  for (int format = 1; format <= 5; ++format) {
    auto h = fixture::header(64);
    h.format_type = static_cast<std::uint8_t>(format);
    std::vector<std::uint32_t> words(64);
    for (auto& w : words) w = rng();
    // Word 0 is zero, so each format also takes the x == 0 branch for phase and angle.
    words[0] = 0;
    auto rec = fixture::record(h, words);
    std::string out;
    ASSERT_EQ(dump(rec, out), 0);
    const auto lines = fixture::lines(out);
    // Ten header lines come before the 64 data lines, so data line k is lines[10 + k].
    ASSERT_EQ(lines.size(), 10u + 64u);
    for (int k = 0; k < 64; ++k) {
      const auto w = vorn_csi_word_decode(words[k], format);
      EXPECT_EQ(lines[10 + k],
                printf_line(k, words[k], 1, 1, vorn_csi_subcarrier_number(k, 64, false), w.real, w.imag, w.exponent));
    }
  }
}

TEST(Dump, ShortResultsAndLevels) {
  std::string out;
  auto rec = fixture::record(fixture::header(4));
  // Level 0 prints nothing. Level 1 stops after the header and omits the rate line that carries
  // rx_bw.
  EXPECT_EQ(dump(rec, out, 0), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(dump(rec, out, 1), 0);
  EXPECT_EQ(fixture::lines(out).size(), 10u);  // header only; no rate line
  EXPECT_EQ(out.find("rx_bw:"), std::string::npos);

  auto h = fixture::header(4);
  h.error = 21;
  rec = fixture::record(h);
  // A record with an error code prints its header and returns 1 without any data lines.
  EXPECT_EQ(dump(rec, out), 1);
  EXPECT_TRUE(
      fixture::has_line(out, "trigger_mode:ACTIVE(1), dot11_mode:11ax_HE(6), error:TX_NO_ACK(21), features:0x0"));
  EXPECT_EQ(out.find("DATA["), std::string::npos);

  rec = fixture::record(fixture::header(0));
  // A record without words also returns 1.
  EXPECT_EQ(dump(rec, out), 1);

  h = fixture::header(4);
  h.data_checksum = 0x1234;
  rec = fixture::record(h);
  // A wrong stored checksum returns -2, and the checksum line and the mismatch line end the
  // output.
  EXPECT_EQ(dump(rec, out), -2);
  const auto lines = fixture::lines(out);
  EXPECT_EQ(lines[lines.size() - 2], "checksum=0x1234  computed=0x0205");
  EXPECT_EQ(lines.back(), "***Error, checksum mismatch!");

  // A null record returns -1 with a single error line and no record header.
  EXPECT_EQ(normalise(capture([] { EXPECT_EQ(vorn_csi_parser_packet_dump(nullptr, nullptr, 10, 255), -1); })),
            "[T] vorn_csi_parser_packet_dump(L): ***Error, invalid parameter!\n");
  // Three bytes are too few for a header, so this is -1 as well.
  EXPECT_EQ(dump(rec = {1, 2, 3}, out), -1);
}

TEST(Dump, ReadsNothingOutsideTheRecord) {
  std::string out;
  auto h = fixture::header(4);
  h.header_len = 84;
  auto rec = fixture::record(h);
  // With header_len 84 the header is printed but the data is not read, and the result is 1.
  EXPECT_EQ(dump(rec, out), 1);
  EXPECT_EQ(fixture::lines(out).back(),
            "[T] vorn_csi_parser_packet_dump(L): *Warning, unsupported header_len 84, expect 80, data not read!");
  h = fixture::header(4);
  rec = fixture::record(h);
  // 80 header bytes plus 16 data bytes make 96. Dropping 4 leaves 92, the length the warning
  // quotes.
  rec.resize(rec.size() - 4);  // data_bytes promises more than the record holds
  EXPECT_EQ(dump(rec, out), 1);
  EXPECT_EQ(fixture::lines(out).back(),
            "[T] vorn_csi_parser_packet_dump(L): *Warning, data_bytes 16 exceed the record length 92, data not read!");
  h.rx_streams = 2;  // more words than data_bytes hold
  rec = fixture::record(h);
  // Two receive streams double the word count to 8, which needs 32 bytes against the 16 that
  // data_bytes holds.
  EXPECT_EQ(dump(rec, out), 1);
  EXPECT_EQ(fixture::lines(out).back(),
            "[T] vorn_csi_parser_packet_dump(L): ***Error, invalid data length 16, expect 32!");
}

TEST(Dump, NameLookups) {
  struct name_case {
    std::uint16_t fc;
    std::uint8_t mode, band;
    std::uint16_t bw;
    std::uint16_t error;
    std::string frame_line, mode_line, band_line;
  };
  // Frame lines take the subtype from bits 4-7 and the type from bits 2-3 of frame_control: 0x80
  // gives type 0 subtype 8, and 0xF8 gives type 2 subtype 15. Unknown dot11 modes, bands and
  // bandwidths print as UNKNOWN with the raw value; an error code without a name, 999, prints as
  // NONE(999).
  const name_case cases[] = {
      {0x0080, 1, 1, 0x1, 0, "format_type:1, frame_control:0x80, BEACON(type=0, subtype=8)",
       "trigger_mode:ACTIVE(1), dot11_mode:11b(1), error:NONE(0), features:0x0",
       "chip_flag:0x0, band:2.4G(0x1), bandwidth:5MHz(0x1), channel:36"},
      {0x00F8, 8, 4, 0x7F, 999, "format_type:1, frame_control:0xF8, QOS_CF_ACK_POLL(type=2, subtype=15)",
       "trigger_mode:ACTIVE(1), dot11_mode:UNKNOWN(8), error:NONE(999), features:0x0",
       "chip_flag:0x0, band:UNKNOWN(0x4), bandwidth:320MHz(0x7F), channel:36"},
      {0x003C, 7, 0, 0x80, 112, "format_type:1, frame_control:0x3C, Reserved(type=3, subtype=3)",
       "trigger_mode:ACTIVE(1), dot11_mode:11be_EHT(7), error:SUPPRESSED_TWT(112), features:0x0",
       "chip_flag:0x0, band:UNKNOWN(0x0), bandwidth:UNKNOWN(0x80), channel:36"},
      {0x00D8, 0, 2, 0x22, 36, "format_type:1, frame_control:0xD8, Reserved(type=2, subtype=13)",
       "trigger_mode:ACTIVE(1), dot11_mode:UNKNOWN(0), error:ERROR_POWERSAVING(36), features:0x0",
       "chip_flag:0x0, band:5G(0x2), bandwidth:160MHz(0x22), channel:36"},
  };
  for (const auto& c : cases) {
    auto h = fixture::header(4);
    h.frame_control = c.fc;
    h.dot11_mode = c.mode;
    h.band = c.band;
    h.bandwidth = c.bw;
    h.error = c.error;
    auto rec = fixture::record(h);
    std::string out;
    // Level 1 is enough, since all three checked lines are header lines.
    dump(rec, out, 1);
    EXPECT_TRUE(fixture::has_line(out, c.frame_line)) << out;
    EXPECT_TRUE(fixture::has_line(out, c.mode_line)) << out;
    EXPECT_TRUE(fixture::has_line(out, c.band_line)) << out;
  }
}

TEST(Dump, RateTexts) {
  // The top byte picks the family. In the HT, VHT, HE and EHT cases the low byte is the MCS, bits
  // 8-11 add LDPC, STBC, TXBF and DCM, and bits 12-13 give the SGI number. Legacy and OFDM rates
  // count half megabits: 0x0C = 12 gives 6.0 and 0x6D = 109 gives 54.5.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0x05000F07, "HE-MCS-7(LDPC)(STBC)(TXBF)(DCM)"},
      {0x0000000C, "Legacy-6.0 Mbps"},
      {0x0200006D, "OFDM-54.5 Mbps"},
      {0x03001105, "HT-MCS-5(LDPC)(SGI-1)"},
      {0x04002009, "VHT-MCS-9(SGI-2)"},
      {0x0600300D, "EHT-MCS-13(SGI-3)"},
      {0x07000001, "Legacy-0.5 Mbps"},
  };
  for (const auto& [rate, text] : cases) {
    char buf[128];
    vorn_csi_rate_text(rate, buf, sizeof buf);
    EXPECT_EQ(buf, text);
  }
}
