// End-to-end runs of lorrel on captures from the synthesiser, checked against
// what the synthesiser says it wrote.
#include <filesystem>
#include <fstream>
#include <map>

#include "csi_fixture.h"
#include "csi_synth/synth.h"
#include "decoder.h"
#include "vorn/csi_statistics.h"

namespace fs = std::filesystem;

namespace {

// Runs the decoder on one input path, as a command line would, and returns its status while out
// receives everything it printed.
struct synth_run : fixture::temp_dir_test {
  static int run(const char* input, std::string& out) {
    char prog[] = "lorrel";
    // The input is copied into a std::string because argv needs mutable char* entries, and a
    // string literal would not give one.
    std::string arg = input;
    char* argv[] = {prog, arg.data(), nullptr};
    int status = 0;
    out = fixture::capture([&] { status = csi_main_decoder(2, argv); });
    return status;
  }
};

// Gives the 12-digit uppercase hex name that the decoder uses for each station's files and
// directory. The 13-byte buffer leaves room for the terminator.
std::string mac_name(const csi_synth::Mac& m) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// An unopened file gives 0, because the first getline fails, so a missing output shows up as a
// count mismatch.
int count_text_lines(const fs::path& p) {
  std::ifstream in(p);
  int n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

}  // namespace

TEST_F(synth_run, EventsAreFramedCountedAndCharted) {
  csi_synth::CaptureConfig cfg;
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto st = csi_synth::make_station(i);
    // Each station differs in format and shape: station 1 has two rx streams and station 2 has two
    // sts streams.
    st.format = static_cast<std::uint8_t>(1 + i * 2);  // formats 1, 3, 5
    st.sts_streams = i == 2 ? 2 : 1;
    st.rx_streams = i == 1 ? 2 : 1;
    cfg.stations.push_back(st);
  }
  cfg.records = 60;
  cfg.gap_every = 7;
  cfg.gap_size = 2;
  cfg.dup_every = 11;
  cfg.error_every = 9;
  cfg.bad_checksum_every = 13;
  cfg.garbage_every = 10;
  cfg.split_last = true;
  std::vector<csi_synth::RecordInfo> log;
  // log records, for each written record, its station, id, length, the bytes actually written and
  // which faults were injected.
  ASSERT_EQ(csi_synth::write_capture("events.bin", cfg, &log), 60);

  std::string out;
  ASSERT_EQ(run("events.bin", out), 0);

  // Every complete record reaches the statistics; the cut last one does not.
  std::map<std::string, std::uint32_t> expected;
  std::uint32_t bad = 0, duplicates = 0, missing = 0;
  for (const auto& r : log) {
    // A record is cut when fewer bytes were written than its length, which happens here because of
    // split_last. A cut record never reaches the statistics, so it is left out of every count.
    if (r.written < r.length) continue;
    ++expected[mac_name(cfg.stations[r.station].mac)];
    bad += r.error != 0;
    duplicates += r.duplicate;
  }
  for (std::size_t i = 1; i < log.size(); ++i) {
    if (log[i].written < log[i].length) continue;
    // The mask keeps the id gap right across a 16-bit wrap. For example, going from 0xFFFF to
    // 0x0001 gives (1 - 65535) & 0xFFFF = 2, which counts one missing record. A duplicate gives
    // delta 0 and adds nothing.
    const std::uint32_t delta = (log[i].global_id - log[i - 1].global_id) & 0xFFFF;
    if (delta >= 2) missing += delta - 1;
  }
  const auto table = vorn_csi_statistics_snapshot();
  std::uint32_t counted_bad = 0;
  for (const auto& node : table.node) {
    // Slots with no packets are unused table entries and have no expected count.
    if (node.packet_qty == 0) continue;
    char name[13];
    std::snprintf(name, sizeof name, "%02X%02X%02X%02X%02X%02X", node.mac[0], node.mac[1], node.mac[2], node.mac[3],
                  node.mac[4], node.mac[5]);
    EXPECT_EQ(node.packet_qty, expected[name]) << name;
    counted_bad += node.bad;
  }
  // The product is zero if any one of the three event kinds is absent, which would make the checks
  // below prove nothing.
  ASSERT_GT(bad * duplicates * missing, 0u) << "the capture carries every kind of event";
  EXPECT_EQ(counted_bad, bad);
  EXPECT_EQ(table.duplicate, duplicates);
  EXPECT_EQ(table.missing, missing);

  int mismatches = 0;
  // Only a complete record with a bad checksum is checked, so only those records can print the
  // mismatch line.
  for (const auto& r : log) mismatches += r.bad_checksum && r.written == r.length;
  EXPECT_GT(mismatches, 0);
  EXPECT_EQ(fixture::count_lines(out, "***Error, checksum mismatch!"), mismatches);

  for (const auto& [name, count] : expected) {
    const fs::path f = "temp/events.bin";
    // The _time.txt file holds one line per counted record, and the per-station directory holds a
    // file named after that count.
    EXPECT_EQ(count_text_lines(f / (name + "_time.txt")), static_cast<int>(count)) << name;
    EXPECT_TRUE(fs::exists(f / name / (std::to_string(count) + ".txt")));
    // A size over 1000 bytes is taken as evidence that a chart was actually drawn, not just an
    // empty file created.
    EXPECT_GT(fs::file_size(f / (name + "_amplitude.png")), 1000u);
    EXPECT_GT(fs::file_size(f / (name + "_time.png")), 1000u);
  }
  // Station 0 is format 1 with 64 subcarriers, 1x1: one amplitude line per word.
  EXPECT_EQ(count_text_lines(fs::path("temp/events.bin") / mac_name(cfg.stations[0].mac) / "1.txt"), 64);
}
