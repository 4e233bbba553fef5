/*
 * Table-driven checks of the record helpers: word decoding per format, subcarrier numbering, the
 * byte checksum, the bounds of the data section and the mapping of error codes to kinds. Each test
 * calls the helpers directly on fixture-built headers and records.
 */
#include "csi_fixture.h"
#include "vorn/csi_record.h"

TEST(Record, WordDecodingPerFormat) {
  struct word_case {
    std::uint32_t word;
    int format;
    vorn_csi_word expect;
  };
  // Formats 1 to 5 each get their own cases; formats 0 and 6, outside that range, decode even an
  // all-ones word to zeros.
  const word_case cases[] = {
      {0x00404021, 1, {-1, 1, 1}},
      {0x0000001F, 1, {0, 0, -1}},        // exponent bits 11111 = -1
      {0x003FFFF0, 1, {255, -255, -16}},  // both magnitudes full, sign on I only
      {(1u << 29) | (5u << 18) | (7u << 6) | 0x20, 2, {-5, 7, -32}},
      {0x03FFFFFF, 3, {-1, -1, 0}},
      {(0x0FFFu << 13) | 0x1000, 3, {4095, -4096, 0}},
      {(0x2000u << 14) | 0x1FFF, 4, {-8192, 8191, 0}},
      {(1u << 24) | (0x1FFu << 15) | (3u << 5) | 0x0F, 5, {-511, 3, 15}},
      {0xFFFFFFFF, 0, {0, 0, 0}},
      {0xFFFFFFFF, 6, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const vorn_csi_word w = vorn_csi_word_decode(c.word, c.format);
    EXPECT_EQ(w.real, c.expect.real) << std::hex << c.word << " format " << c.format;
    EXPECT_EQ(w.imag, c.expect.imag) << std::hex << c.word << " format " << c.format;
    EXPECT_EQ(w.exponent, c.expect.exponent) << std::hex << c.word << " format " << c.format;
  }
}

TEST(Record, SubcarrierNumbering) {
  // With the flag clear, the first half counts up from 1 and the second half runs from -h up to
  // -1; with it set, -h..-1 comes first, then 1..h. For 4 subcarriers h = 2.
  const int clear4[] = {1, 2, -2, -1};
  const int set4[] = {-2, -1, 1, 2};
  const int clear5[] = {1, 2, 2, -2, -1};  // odd count: h = 2, the formula repeats 2
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(vorn_csi_subcarrier_number(k, 4, false), clear4[k]);
    EXPECT_EQ(vorn_csi_subcarrier_number(k, 4, true), set4[k]);
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(vorn_csi_subcarrier_number(k, 5, false), clear5[k]);
  EXPECT_EQ(vorn_csi_subcarrier_number(0, 0, false), 0);  // no division by a zero count
  EXPECT_EQ(vorn_csi_subcarrier_number(0, 1, false), 0);
}

TEST(Record, ChecksumIsByteSumModulo65536) {
  std::vector<std::uint8_t> data(300, 0xFF);
  // 300 bytes of 0xFF sum to 76500, which wraps to 76500 - 65536 = 10964; the cast makes the
  // expected value wrap the same way.
  EXPECT_EQ(vorn_csi_checksum(data), static_cast<std::uint16_t>(300 * 255));
  EXPECT_EQ(vorn_csi_checksum({}), 0);
}

TEST(Record, DataSectionStaysInsideTheFramedRecord) {
  auto h = fixture::header(4);
  auto rec = fixture::record(h);
  // header(4) gives a 16-byte data section, so the framed record is 96 bytes with the 80-byte
  // header.
  EXPECT_EQ(vorn_csi_record_data(rec.data(), rec.size(), h).size(), 16u);
  EXPECT_TRUE(vorn_csi_record_data(rec.data(), rec.size() - 4, h).empty());  // shorter than data_bytes
  h.header_len = 84;  // would move the section past the record end: refused
  // 84 + 16 = 100 bytes would end past the 96-byte record.
  EXPECT_TRUE(vorn_csi_record_data(rec.data(), rec.size(), h).empty());
  // A zero header length is refused as well, although the section would fit.
  h.header_len = 0;
  EXPECT_TRUE(vorn_csi_record_data(rec.data(), rec.size(), h).empty());
  h = fixture::header(4);
  // The section is still taken from the record, but with two streams the header calls for more
  // words than it holds, so words_fit refuses.
  h.sts_streams = 2;
  EXPECT_FALSE(vorn_csi_words_fit(h, vorn_csi_record_data(rec.data(), rec.size(), h)));
}

TEST(Record, ErrorKinds) {
  using k = vorn_csi_error_kind;
  const std::pair<int, k> cases[] = {{0, k::none},    {2, k::checksum}, {20, k::noack},    {21, k::noack},
                                     {100, k::noack}, {112, k::noack},  {113, k::generic}, {30, k::read},
                                     {35, k::read},   {36, k::ps},      {1, k::generic},   {999, k::generic}};
  // 30, 35 and 36 lie inside 20..112 yet map to read and ps, so those codes take precedence over
  // the noack band; 113, just past it, is generic.
  for (auto [code, kind] : cases) EXPECT_EQ(vorn_csi_error_kind_of(code), kind) << code;
}
