/*
 * Runs the parser twice on a record whose header says format 5, forcing format 3 only in the first
 * init, and expects the callback to see 3 both times.
 */
#include "csi_fixture.h"
#include "vorn/csi_parser.h"

using fixture::capture;

namespace {
std::vector<int> g_formats;
std::int32_t collect(void*, std::uint8_t* record, std::uint32_t) {
  // Keeps the format each record reaches the callback with, in order of arrival.
  g_formats.push_back(vorn_csi_header_load(record).format_type);
  return 0;
}
}  // namespace

// A program of its own: the forced format outlives deinit.
TEST(ParserForced, ForcedFormatOverridesEveryRecordAndOutlivesDeinit) {
  for (int round = 0; round < 2; ++round) {
    capture([&] { ASSERT_EQ(vorn_csi_parser_init(collect, nullptr, round == 0 ? 3 : 0), 0); });
    auto h = fixture::header(4, 1);
    h.format_type = 5;
    auto bytes = fixture::record(h);
    capture([&] { vorn_csi_parser_buffer_append(bytes.data(), bytes.size()); });
    capture([] { vorn_csi_parser_deinit(collect); });
  }
  // The second round, initialised with 0, still delivers the format forced in the first round.
  EXPECT_EQ(g_formats, (std::vector<int>{3, 3}));
}
