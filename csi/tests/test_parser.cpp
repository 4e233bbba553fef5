/*
 * Tests the CSI stream parser through its C interface, checking which records reach the callback
 * and what the normalised trace output says. SetUp resets g_seen and initialises the parser with
 * collect, and TearDown deinitialises it with the same callback, so each test starts with an empty
 * buffer. The callback is given a null context, so it writes into the global g_seen. Bytes go in
 * through vorn_csi_parser_buffer_append (via feed), or by writing straight into the buffer from
 * vorn_csi_parser_buffer_retrieve and then calling vorn_csi_parser_buffer_process. Output passes
 * through normalise, so pointers read 0xPTR and each function name is followed by (L).
 */
#include "csi_fixture.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_statistics.h"
#include "vorn/csi_util.h"

using fixture::capture;
using fixture::normalise;

namespace {

// Holds what the parser handed to collect, in delivery order. result is the value collect returns,
// so a test can make the callback report failure.
struct delivered {
  std::vector<std::uint32_t> ids;
  std::vector<int> formats;
  std::vector<std::uintptr_t> offsets;
  std::int32_t result = 0;
};
delivered g_seen;

// Checks that every delivered length equals the header plus its data_bytes, then records the
// record's id and format.
std::int32_t collect(void*, std::uint8_t* record, std::uint32_t length) {
  const auto h = vorn_csi_header_load(record);
  EXPECT_EQ(length, VORN_CSI_HEADER_LEN + h.data_bytes);
  g_seen.ids.push_back(h.global_id);
  g_seen.formats.push_back(h.format_type);
  return g_seen.result;
}

// A second callback, distinct from collect, used to provoke the mismatched-callback errors.
std::int32_t other(void*, std::uint8_t*, std::uint32_t) { return 0; }

struct parser : testing::Test {
  void SetUp() override {
    g_seen = {};
    capture([] { ASSERT_EQ(vorn_csi_parser_init(collect, nullptr, 0), 0); });
  }
  void TearDown() override {
    capture([] { vorn_csi_parser_deinit(collect); });
  }
  // Append must return 0 even when bytes are skipped, because skipping is reported only through
  // the captured output.
  static std::string feed(const std::vector<std::uint8_t>& bytes) {
    return normalise(capture([&] { EXPECT_EQ(vorn_csi_parser_buffer_append(bytes.data(), bytes.size()), 0); }));
  }
  // Returns how many bytes the parser still holds without having delivered them.
  static std::uint32_t held() {
    vorn_csi_data* ctx;
    std::uint8_t* buf;
    std::uint32_t *size, *len;
    EXPECT_EQ(vorn_csi_parser_buffer_retrieve(&ctx, &buf, &size, &len), 0);
    return *len;
  }
};

// Builds back-to-back records with 4 subcarriers, 1x1. Each carries 16 data bytes and is 96 bytes
// long, which matches left_len=98 in the garbage test once two garbage bytes are added.
std::vector<std::uint8_t> stream(std::initializer_list<std::uint32_t> ids) {
  std::vector<std::uint8_t> out;
  for (auto id : ids) fixture::append(out, fixture::record(fixture::header(4, id)));
  return out;
}

}  // namespace

TEST_F(parser, IncompleteRecordIsKeptUntilTheRestArrives) {
  auto bytes = stream({7});
  // The 79 bytes stop one short of the 80-byte header, and 90 falls inside the data. In both cases
  // the partial record is held until the last 6 bytes complete it.
  feed({bytes.begin(), bytes.begin() + 79});
  EXPECT_TRUE(g_seen.ids.empty());
  EXPECT_EQ(held(), 79u);
  feed({bytes.begin() + 79, bytes.begin() + 90});
  EXPECT_TRUE(g_seen.ids.empty());
  feed({bytes.begin() + 90, bytes.end()});
  EXPECT_EQ(g_seen.ids, std::vector<std::uint32_t>{7});
  EXPECT_EQ(held(), 0u);
}

TEST_F(parser, BackToBackRecordsInOrderAndFormatZeroReadsAsOne) {
  auto h = fixture::header(4, 1);
  // A format of 0 is delivered as format 1.
  h.format_type = 0;
  auto bytes = fixture::record(h);
  fixture::append(bytes, stream({2, 3}));
  feed(bytes);
  EXPECT_EQ(g_seen.ids, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(g_seen.formats, (std::vector<int>{1, 1, 1}));
}

// The first word read mixes the three garbage bytes with the record's first byte, so the magic
// check fails. The parser then dumps the bytes and advances by one, three times in all. Once the
// garbage is skipped, the record is unaligned and is dumped once before it is delivered.
TEST_F(parser, ThreeGarbageBytesAreSkippedOneByOne) {
  std::vector<std::uint8_t> bytes = {0xAA, 0xBB, 0xCC};
  fixture::append(bytes, stream({9}));
  const std::string out = feed(bytes);
  EXPECT_EQ(g_seen.ids, std::vector<std::uint32_t>{9});
  EXPECT_EQ(fixture::count_lines(out, "Broken(16):"), 3);
  EXPECT_TRUE(fixture::has_line(
      out,
      "[T] vorn_csi_parser_buffer_process(L): *Warning, skip the invalid magic flag 0x56CCBBAA, expect 0x4E524F56!"))
      << out;
  EXPECT_TRUE(fixture::has_line(out,
                                "[T] vorn_csi_parser_buffer_process(L): *Warning, try to detect next one, "
                                "0xBB, left_len=98"));
  EXPECT_TRUE(fixture::has_line(out, "[T] vorn_csi_parser_buffer_process(L): ***Error, not aligment ptr=0xPTR"));
  EXPECT_EQ(fixture::count_lines(out, "unalignment(64):"), 1);
  // A ret= line appears only when the callback fails, so its absence shows the record was
  // delivered cleanly.
  EXPECT_EQ(out.find("ret="), std::string::npos) << "the last step delivered a record";
}

// After the six leading zero bytes, the two 96-byte records (len=192) are moved to the buffer
// start before parsing.
TEST_F(parser, FarUnalignedMagicIsMovedToTheBufferStart) {
  std::vector<std::uint8_t> bytes(6, 0x00);
  fixture::append(bytes, stream({4, 5}));
  const std::string out = feed(bytes);
  EXPECT_EQ(g_seen.ids, (std::vector<std::uint32_t>{4, 5}));
  EXPECT_TRUE(fixture::has_line(out,
                                "[T] vorn_csi_parser_buffer_process(L): *Warning, not aligment, ptr=0xPTR "
                                "with len=192, and tryto align to buffer header!"))
      << out;
}

TEST_F(parser, BadLengthsCostOneByteEach) {
  auto odd = fixture::header(4, 1);
  odd.data_bytes = 18;
  auto bytes = fixture::record(odd);
  // The header alone is enough to reject length 18, so the rest of the record is cut off and the
  // following bytes are the next record.
  bytes.resize(VORN_CSI_HEADER_LEN);  // header only: the odd length is refused before completeness
  auto short_data = fixture::header(4, 2);
  // Each bad record costs one byte, and the parser resynchronises byte by byte until it reaches
  // record 3.
  short_data.data_bytes = 12;  // one word short of 4 x 1 x 1 x 4
  fixture::append(bytes, fixture::record(short_data));
  fixture::append(bytes, stream({3}));
  const std::string out = feed(bytes);
  EXPECT_EQ(g_seen.ids, std::vector<std::uint32_t>{3});
  EXPECT_TRUE(
      fixture::has_line(out, "[T] vorn_csi_parser_buffer_process(L): ***Error, invalid data length 18, global_id=1!"));
  EXPECT_TRUE(
      fixture::has_line(out, "[T] vorn_csi_parser_buffer_process(L): ***Error, invalid data length 12, expect 16!"));
}

// 65535 x 255 x 255 x 4 does not fit in 32 bits, and the message shows the largest uint32, so the
// 4 data bytes never match.
TEST_F(parser, HugeStreamCountsNeverFrameARecord) {
  auto h = fixture::header(1, 1);
  h.subcarriers = 0xFFFF;
  h.sts_streams = 255;
  h.rx_streams = 255;
  auto bytes = fixture::record(h);
  fixture::append(bytes, stream({2}));
  const std::string out = feed(bytes);
  EXPECT_EQ(g_seen.ids, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(fixture::has_line(
      out, "[T] vorn_csi_parser_buffer_process(L): ***Error, invalid data length 4, expect 4294967295!"));
}

TEST_F(parser, ZeroStreamsAndNoDataAreValid) {
  // With zero subcarriers and zero sts streams the data length is 0, so a header-only record is
  // delivered.
  auto h = fixture::header(0, 1);
  h.sts_streams = 0;
  feed(fixture::record(h));
  EXPECT_EQ(g_seen.ids, std::vector<std::uint32_t>{1});
}

// With -7 returned, each record is reported as failed but still removed, so nothing stays held.
TEST_F(parser, FailingCallbackStillConsumesTheRecord) {
  g_seen.result = -7;
  const std::string out = feed(stream({1, 2}));
  EXPECT_EQ(g_seen.ids, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(fixture::count_lines(out, "[T] vorn_csi_parser_buffer_process(L): ***Error, process packet fail!"), 2);
  EXPECT_TRUE(fixture::has_line(out, "[T] vorn_csi_parser_buffer_process(L): ***Error, ret=-7!"));
  EXPECT_EQ(held(), 0u);
}

// 400 records of 1104 bytes each make 441600 bytes, sent in seven chunks that cut records across
// chunk boundaries. Each chunk is at most 65535 bytes, so the uint16_t cast keeps its full length.
TEST_F(parser, LargeAppendsWrapThroughTheBuffer) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 1; id <= 400; ++id) {
    fixture::append(bytes, fixture::record(fixture::header(256, id)));
    ids.push_back(id);
  }
  for (std::size_t off = 0; off < bytes.size(); off += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, bytes.size() - off);
    capture([&] { vorn_csi_parser_buffer_append(bytes.data() + off, static_cast<std::uint16_t>(n)); });
  }
  EXPECT_EQ(g_seen.ids, ids);
}

// Each call's return code and message is checked in order. After deinit(other) returns 0, a later
// deinit reports that the parser is not initialised. The final init restores state so TearDown's
// deinit succeeds.
TEST_F(parser, StateErrors) {
  std::string out = normalise(capture([] { EXPECT_EQ(vorn_csi_parser_init(other, nullptr, 0), -1); }));
  EXPECT_TRUE(fixture::has_line(out, "[T] vorn_csi_parser_init(L): ***Error, already initialized!"));
  out = normalise(capture([] { EXPECT_EQ(vorn_csi_parser_register_callback(other, nullptr), -2); }));
  EXPECT_EQ(out,
            "[T] vorn_csi_parser_register_callback(L): ***Error, already register, please unregster old "
            "callback first\n");
  out = normalise(capture([] {
    std::uint8_t* buf;
    EXPECT_EQ(vorn_csi_parser_buffer_retrieve(nullptr, &buf, nullptr, nullptr), -2);
  }));
  EXPECT_EQ(out,
            "[T] vorn_csi_parser_buffer_retrieve(L): ***Error, invalid parameter, ppRX_Buf=0xPTR, \n"
            "pBuf_size=0xPTR, pBuf_len=0xPTR!\n");
  vorn_csi_data* ctx;
  std::uint8_t* buf;
  std::uint32_t *size, *len;
  ASSERT_EQ(vorn_csi_parser_buffer_retrieve(&ctx, &buf, &size, &len), 0);
  std::uint8_t record[VORN_CSI_HEADER_LEN] = {};
  out = normalise(capture([&] {
    EXPECT_EQ(vorn_csi_parser_buffer_process(nullptr), -1);
    EXPECT_EQ(vorn_csi_parser_packet_process(nullptr, nullptr, 0), -1);
    EXPECT_EQ(vorn_csi_parser_packet_process(ctx, nullptr, 80), -2);
    EXPECT_EQ(vorn_csi_parser_packet_process(ctx, record, 0), -3);
  }));
  EXPECT_EQ(out,
            "[T] vorn_csi_parser_buffer_process(L): ***Error, invalid pVorn_csi_data!\n"
            "[T] vorn_csi_parser_packet_process(L): ***Error, invalid pVorn_csi_data!\n"
            "[T] vorn_csi_parser_packet_process(L): ***Error, invalid pkt!\n"
            "[T] vorn_csi_parser_packet_process(L): ***Error, invalid pkt_len!\n");
  EXPECT_TRUE(g_seen.ids.empty());
  out = normalise(capture([] { EXPECT_EQ(vorn_csi_parser_deinit(other), 0); }));
  EXPECT_TRUE(fixture::has_line(out, "[T] vorn_csi_parser_deinit(L): *Warning: invalid callback pCallback=0xPTR!"));
  out = normalise(capture([] {
    EXPECT_EQ(vorn_csi_parser_deinit(collect), -1);
    EXPECT_EQ(vorn_csi_parser_buffer_append(nullptr, 0), -1);
    EXPECT_EQ(vorn_csi_parser_unregister_callback(), -1);
  }));
  EXPECT_EQ(fixture::count_lines(out, "[T] vorn_csi_parser_deinit(L): ***Error, not initialized!"), 1);
  EXPECT_EQ(fixture::count_lines(out, "[T] vorn_csi_parser_buffer_append(L): ***Error, not initialized!"), 1);
  capture([] { ASSERT_EQ(vorn_csi_parser_init(collect, nullptr, 0), 0); });
}

// Writes the records straight into the parser's buffer after its current length, advances the
// length through the returned pointer, and then processes the buffer.
TEST_F(parser, ZeroCopyFeeding) {
  vorn_csi_data* ctx;
  std::uint8_t* buf;
  std::uint32_t *size, *len;
  ASSERT_EQ(vorn_csi_parser_buffer_retrieve(&ctx, &buf, &size, &len), 0);
  EXPECT_EQ(*size, VORN_CSI_PARSER_BUF_SIZE);
  auto bytes = stream({11, 12});
  std::memcpy(buf + *len, bytes.data(), bytes.size());
  *len += bytes.size();
  capture([&] { EXPECT_EQ(vorn_csi_parser_buffer_process(ctx), 0); });
  EXPECT_EQ(g_seen.ids, (std::vector<std::uint32_t>{11, 12}));
}

// With a null callback, init still succeeds and every record is dumped as text, including a line
// per data word.
TEST(ParserDefault, WithoutCallbackRecordsAreDumped) {
  capture([] { ASSERT_EQ(vorn_csi_parser_init(nullptr, nullptr, 0), 0); });
  auto bytes = fixture::record(fixture::header(4, 1));
  const std::string out = capture([&] { vorn_csi_parser_buffer_append(bytes.data(), bytes.size()); });
  capture([] { vorn_csi_parser_deinit(nullptr); });
  EXPECT_TRUE(fixture::has_line(out, "=====> New CSI record"));
  EXPECT_EQ(fixture::count_lines(out,
                                 "DATA[ 0 ] = 0x4021  ( 1 1 1 ) = ( 1 + i * 1 ) * (2^ 1 ) = 2.000000 + i * 2.000000    "
                                 " 2.828427 0.785398 22.500000"),
            1)
      << out;
}
