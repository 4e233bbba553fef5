/*
 * Drives the global station statistics table through node_update, node_add, node_del and dump, and
 * checks both the normalised log text and the counters read back with
 * vorn_csi_statistics_snapshot. Because the table is shared, the fixture resets it before and
 * after each test, and the thread test resets it itself. Records come from the fixture with 4
 * subcarriers; rec sets the running number, time, last MAC byte and error code. The tests cover
 * running-number checks, automatic and command-added nodes, pending deletes, wildcard routing, a
 * full table and concurrent access.
 */
#include <thread>

#include "csi_fixture.h"
#include "vorn/csi_statistics.h"

using fixture::capture;
using fixture::normalise;

namespace {

// MAC_A and MAC_B differ only in the last byte; rec's default last byte 0x55 makes its records
// belong to MAC_A.
const std::uint8_t MAC_A[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::uint8_t MAC_B[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
// All-ones address; added as a node, it takes records whose trigger_mode has a non-zero high
// nibble.
const std::uint8_t WILDCARD[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct statistics : testing::Test {
  // Resetting on both sides keeps nodes, counters and the last running number from leaking into
  // the next test.
  void SetUp() override { vorn_csi_statistics_reset(); }
  void TearDown() override { vorn_csi_statistics_reset(); }
};

std::string update(const vorn_csi_header& h) {
  auto rec = fixture::record(h);
  // Any result down to -4 is accepted here; callers only want the printed text, in the normalised
  // form the expected strings use.
  return normalise(capture([&] { EXPECT_GE(vorn_csi_statistics_node_update(rec.data(), rec.size()), -4); }));
}

// Four subcarriers make each record 96 bytes, which is what packet_bytes counts per record.
vorn_csi_header rec(std::uint32_t id, std::uint64_t tsf, std::uint8_t mac_last = 0x55, std::uint16_t error = 0) {
  auto h = fixture::header(4, id, tsf);
  fixture::set_mac(h, mac_last);
  h.error = error;
  return h;
}

}  // namespace

TEST_F(statistics, RunningNumberDuplicatesAndGaps) {
  std::string out;
  // The second 6 is a duplicate, and 9 after 6 gives delta 3, meaning ids 7 and 8 are missing.
  for (std::uint32_t id : {5u, 6u, 6u, 9u}) out += update(rec(id, 1000 * id));
  EXPECT_TRUE(
      fixture::has_line(out, "[T] vorn_csi_statistics_node_update(L): ***Warning, duplicate packet, id=0x6(6)"));
  EXPECT_TRUE(fixture::has_line(out,
                                "[T] vorn_csi_statistics_node_update(L): pkt=0xPTR, magic=0x4E524F56, fc=0x88, "
                                "global_id=0x9(9), header_len=80"));
  EXPECT_TRUE(fixture::has_line(out,
                                "[T] vorn_csi_statistics_node_update(L): ***Warning, packet missing, last_id=0x6(6), "
                                "now_id=0x9(9), delta=3"));
  const auto t = vorn_csi_statistics_snapshot();
  // The duplicate still counts as a packet (4 updates, packet_qty 4), and missing counts the 2
  // skipped ids, not the delta of 3.
  EXPECT_EQ(t.duplicate, 1u);
  EXPECT_EQ(t.missing, 2u);
  EXPECT_EQ(t.node[0].packet_qty, 4u);
}

TEST_F(statistics, RunningNumberWrapsOnSixteenBitsAndZeroDisablesTheCheck) {
  // 0x10000 after 0xFFFF is no gap: compared on 16 bits the new id is 0, one past 0xFFFF.
  std::string out = update(rec(0xFFFF, 1));
  out += update(rec(0x10000, 2));
  vorn_csi_statistics_reset();
  // Right after reset there is no earlier number to compare with, so id 0 draws no warning.
  out += update(rec(0, 3));
  out += update(rec(7, 4));  // last_id 0: no check for this one either
  EXPECT_EQ(out.find("Warning, packet missing"), std::string::npos) << out;
  EXPECT_EQ(out.find("duplicate"), std::string::npos);
}

TEST_F(statistics, AutomaticNodesTimesAndErrorKinds) {
  // An unknown station is added automatically on its first record; the two warning lines are the
  // only output for that record.
  std::string out = update(rec(1, 5000));
  EXPECT_EQ(out,
            "[T] vorn_csi_statistics_node_update(L): ***Warning, can't find the STA=02:11:22:33:44:55!\n"
            "[T] vorn_csi_statistics_node_update(L): * record it!\n");
  // Error codes 2, 21, 30, 36 and 7 give one record of each bad kind: checksum, noack, read, ps
  // and generic.
  update(rec(2, 5100, 0x55, 2));
  update(rec(3, 5400, 0x55, 21));
  out = update(rec(4, 5400, 0x55, 30));  // same time: reverse path, interval 0
  EXPECT_EQ(out, "[T] vorn_csi_statistics_node_update(L): *warning, reverse, tsf_last=5400, report_tsf=5400\n");
  update(rec(5, 5200, 0x55, 36));  // backwards by 200
  update(rec(6, 5300, 0x55, 7));
  const auto n = vorn_csi_statistics_snapshot().node[0];
  // used is 2 for a node added from a record, as the dump of such a node also shows.
  EXPECT_EQ(n.used, 2);
  EXPECT_EQ(n.index, 0);
  EXPECT_EQ(n.packet_qty, 6u);
  EXPECT_EQ(n.good, 1u);
  EXPECT_EQ(n.bad, 5u);
  // A sum of 5 with a product of 1 holds only if each of the five kinds counted exactly one
  // record.
  EXPECT_EQ(n.checksum + n.noack + n.read + n.ps + n.generic, 5u);
  EXPECT_EQ(n.checksum * n.noack * n.read * n.ps * n.generic, 1u);
  EXPECT_EQ(n.tsf_min, 5000u);
  EXPECT_EQ(n.tsf_max, 5400u);
  // Times 5000, 5100, 5400, 5400, 5200, 5300 give intervals 100, 300, 0, 200 and 100: equal times
  // count 0 and the step back counts its distance.
  EXPECT_EQ(n.interval_min, 0u);
  EXPECT_EQ(n.interval_max, 300u);
  EXPECT_EQ(n.interval_sum, 100u + 300 + 0 + 200 + 100);
  // Six records of 96 bytes each.
  EXPECT_EQ(n.packet_bytes, 6u * 96);
}

TEST_F(statistics, SummaryOfASingleRecordStation) {
  update(rec(1, 5000));
  const std::string out = normalise(capture([] { vorn_csi_statistics_dump(1, 0); }));
  // With one record, interval_min shows 5000 and interval_max 0, so delta = 0 - 5000 wraps in 64
  // bits to 2^64 - 5000 = 18446744073709546616. With no bad packets and no loss, neither the
  // packet_bad line nor the missing warning appears.
  EXPECT_EQ(out,
            "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"
            "* STA(0xPTR): 02:11:22:33:44:55  used=2, mode=0, period=0 ms, duration=0 ms\n"
            "\tcount_qty=0, expect_qty=0, packet_qty=1(good:1,bad:0), packet_bytes=96\n"
            "\ttsf_min=5000 us, tsf_max=5000 us, tsf_duration=0 us, freq_all_tsf=0.00000 Hz\n"
            "\tinterval_min=5000 us, interval_max=0 us, delta=18446744073709546616, freq_good_tsf=0.00000 Hz\n"
            "\tinterval_average_all=0 us (0.00000 Hz), interval_average_good=0 us (0.00000 Hz)\n"
            "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
}

TEST_F(statistics, SummaryWithRatesBadKindsAndLoss) {
  // Ids 1, 2, 4 lose id 3 (missing=1), and error 21 makes the second record the one noack.
  update(rec(1, 1000));
  update(rec(2, 2000, 0x55, 21));
  update(rec(4, 4000));
  const std::string out = normalise(capture([] { vorn_csi_statistics_dump(0, 16); }));
  // Times 1000 to 4000 span 3000 us: 3 packets give 1000 Hz and the 2 good ones 666.66667 Hz. The
  // intervals 1000 and 2000 sum to 3000, so the averages are 3000/3 = 1000 us over all packets and
  // 3000/2 = 1500 us over the good ones, and delta = 2000 - 1000. packet_bytes is 3 * 96 = 288.
  EXPECT_EQ(out,
            "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"
            "[T] vorn_csi_statistics_dump(L): ***Warning, all_STAs_packets: missing=1, duplicate=0\n"
            "* STA(0xPTR): 02:11:22:33:44:55  used=2, mode=0, period=0 ms, duration=0 ms\n"
            "\tcount_qty=0, expect_qty=0, packet_qty=3(good:2,bad:1), packet_bytes=288\n"
            "\t(packet_bad: checksum=0, noack=1, read=0, ps=0, generic=0)\n"
            "\ttsf_min=1000 us, tsf_max=4000 us, tsf_duration=3000 us, freq_all_tsf=1000.00000 Hz\n"
            "\tinterval_min=1000 us, interval_max=2000 us, delta=1000, freq_good_tsf=666.66667 Hz\n"
            "\tinterval_average_all=1000 us (1000.00000 Hz), interval_average_good=1500 us (666.66667 Hz)\n"
            "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
  // A part of the table carries no frame lines.
  EXPECT_EQ(normalise(capture([] { vorn_csi_statistics_dump(1, 3); })),
            "[T] vorn_csi_statistics_dump(L): ***Warning, all_STAs_packets: missing=1, duplicate=0\n");
}

TEST_F(statistics, CommandNodesExpectedCountsAndDeletion) {
  // Command nodes take a mode, a period and a duration; add returns the slot index, so MAC_A gets
  // 0 and MAC_B gets 1.
  EXPECT_EQ(vorn_csi_statistics_node_add(MAC_A, 1, 100, 1000), 0);
  EXPECT_EQ(vorn_csi_statistics_node_add(MAC_B, 0x10, 100, 1000), 1);
  EXPECT_EQ(vorn_csi_statistics_snapshot().count, 2);
  // The first delete prints the node's summary, captured here, and returns 0.
  std::string out = normalise(capture([] { EXPECT_EQ(vorn_csi_statistics_node_del(MAC_A), 0); }));
  // The monitor ran a few microseconds: expect_qty 0; count_qty = 1000 / 100.
  EXPECT_TRUE(fixture::has_line(out, "\tcount_qty=10, expect_qty=0, packet_qty=0(good:0,bad:0), packet_bytes=0"))
      << out;
  EXPECT_NE(out.find("\tapp_monitor_start="), std::string::npos);
  auto t = vorn_csi_statistics_snapshot();
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.node[0].used, 0);  // pending delete keeps its MAC and counters
  // A record for a node pending delete is still counted, with only a warning printed.
  out = update(rec(1, 10, 0x55));
  EXPECT_EQ(out, "[T] vorn_csi_statistics_node_update(L): *Warning, pending delete STA=02:11:22:33:44:55!\n");
  EXPECT_EQ(vorn_csi_statistics_snapshot().node[0].packet_qty, 1u);
  capture([] { EXPECT_EQ(vorn_csi_statistics_node_del(MAC_A), 0); });
  EXPECT_EQ(vorn_csi_statistics_snapshot().node[0].mac[0], 0);  // second delete frees the slot
  // A third delete finds no node and returns -2.
  out = normalise(capture([] { EXPECT_EQ(vorn_csi_statistics_node_del(MAC_A), -2); }));
  EXPECT_EQ(out, "[T] vorn_csi_statistics_node_del(L): ***Error, can't find the STA for 02:11:22:33:44:55!\n");
  // Mode with bits 4-7 set never expects a count.
  out = normalise(capture([] { vorn_csi_statistics_node_del(MAC_B); }));
  EXPECT_TRUE(fixture::has_line(out, "\tcount_qty=0, expect_qty=0, packet_qty=0(good:0,bad:0), packet_bytes=0"));
}

TEST_F(statistics, ExpectedQuantityFromMonitorDuration) {
  EXPECT_EQ(vorn_csi_statistics_node_add(MAC_A, 1, 100, 1000), 0);
  // 250 ms covers two whole 100 ms periods, or more if the sleep overruns.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const std::string out = normalise(capture([] { vorn_csi_statistics_node_del(MAC_A); }));
  // The sleep may overrun on a loaded machine: take the duration the summary
  // reports and check the expectation derived from it (whole periods of 100 ms).
  const auto at = out.find("monitor_duration=");
  ASSERT_NE(at, std::string::npos) << out;
  // at + 17 skips the 17 characters of "monitor_duration="; stoul stops at the first non-digit.
  const unsigned long duration_us = std::stoul(out.substr(at + 17));
  EXPECT_GE(duration_us, 250000u);
  // Integer division counts whole 100 ms periods, so 253000 us gives 2.
  const std::string expected = "\tcount_qty=10, expect_qty=" + std::to_string(duration_us / 100000) +
                               ", packet_qty=0(good:0,bad:0), packet_bytes=0";
  EXPECT_TRUE(fixture::has_line(out, expected)) << out;
}

TEST_F(statistics, WildcardNodeCollectsLaterStationsOnlyWithHighNibble) {
  // The wildcard node takes slot 0, with mode 0 and no period or duration.
  EXPECT_EQ(vorn_csi_statistics_node_add(WILDCARD, 0, 0, 0), 0);
  auto h = rec(1, 10, 0x01);
  // 0x11 and 0x10 both have a non-zero high nibble, so the records from two different stations
  // both land in the wildcard node.
  h.trigger_mode = 0x11;
  update(h);
  h = rec(2, 20, 0x02);
  h.trigger_mode = 0x10;
  update(h);
  EXPECT_EQ(vorn_csi_statistics_snapshot().node[0].packet_qty, 2u);
  update(rec(3, 30, 0x03));  // zero high nibble: own node
  const auto t = vorn_csi_statistics_snapshot();
  // The station gets slot 1 under its own MAC.
  EXPECT_EQ(t.node[1].mac[5], 0x03);
  EXPECT_EQ(t.node[1].packet_qty, 1u);
}

TEST_F(statistics, ErrorsAndFullTable) {
  struct error_case {
    std::function<int()> call;
    int result;
    std::string text;
  };
  // A header-sized buffer of zeros passes the length check but carries a zero MAC, which is
  // skipped with -3; a length of 0 fails earlier with -2.
  const std::uint8_t zero[VORN_CSI_HEADER_LEN] = {};
  const error_case cases[] = {
      {[] { return vorn_csi_statistics_node_add(nullptr, 0, 0, 0); }, -1,
       "[T] vorn_csi_statistics_node_add(L): ***Error, invalid parameters!\n"},
      {[] { return vorn_csi_statistics_node_del(nullptr); }, -1,
       "[T] vorn_csi_statistics_node_del(L): ***Error, invalid parameters!\n"},
      {[] { return vorn_csi_statistics_node_update(nullptr, 10); }, -1,
       "[T] vorn_csi_statistics_node_update(L): ***Error, invalid pkt!\n"},
      {[&] { return vorn_csi_statistics_node_update(zero, 0); }, -2,
       "[T] vorn_csi_statistics_node_update(L): ***Error, invalid pkt_len!\n"},
      {[&] { return vorn_csi_statistics_node_update(zero, 80); }, -3,
       "[T] vorn_csi_statistics_node_update(L): *Warning, skip invalid MAC!\n"},
  };
  for (const auto& c : cases) {
    int result = 0;
    EXPECT_EQ(normalise(capture([&] { result = c.call(); })), c.text);
    EXPECT_EQ(result, c.result);
  }
  // Fills every slot with a distinct station (last bytes 0..15) and ids 1 to 16, so last_id ends
  // at 16.
  for (int i = 0; i < VORN_CSI_STA_NODES; ++i) update(rec(i + 1, 10, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(vorn_csi_statistics_snapshot().count, 16);
  // A new station finds the table full: the add it tries reports too.
  const std::string out = update(rec(18, 10, 0xEE));
  // Id 18 after 16 is checked for gaps before the station lookup, so missing becomes 1 even though
  // the record is not stored.
  EXPECT_EQ(out,
            "[T] vorn_csi_statistics_node_update(L): pkt=0xPTR, magic=0x4E524F56, fc=0x88, global_id=0x12(18), "
            "header_len=80\n"
            "[T] vorn_csi_statistics_node_update(L): ***Warning, packet missing, last_id=0x10(16), "
            "now_id=0x12(18), delta=2\n"
            "[T] vorn_csi_statistics_node_update(L): ***Warning, can't find the STA=02:11:22:33:44:EE!\n"
            "[T] vorn_csi_statistics_node_add(L): ***Error, statistics list is full!\n"
            "[T] vorn_csi_statistics_node_update(L): *Error, no free node!\n");
  // A command add into the full table fails the same way, returning -2.
  EXPECT_EQ(normalise(capture([] { EXPECT_EQ(vorn_csi_statistics_node_add(MAC_A, 0, 0, 0), -2); })),
            "[T] vorn_csi_statistics_node_add(L): ***Error, statistics list is full!\n");
  EXPECT_EQ(vorn_csi_statistics_snapshot().missing, 1u);  // the running number was still checked
}

// Receive thread updates while the command side adds and removes nodes.
TEST(StatisticsThreads, ConcurrentUpdateAndCommands) {
  // Not a fixture test, so it resets the table itself at both ends.
  vorn_csi_statistics_reset();
  capture([] {
    // 2000 updates spread over four stations whose last MAC bytes are 0..3.
    std::thread rx([] {
      for (std::uint32_t id = 1; id <= 2000; ++id) {
        auto r = fixture::record(rec(id, id * 10, static_cast<std::uint8_t>(id % 4)));
        vorn_csi_statistics_node_update(r.data(), r.size());
      }
    });
    // MAC_B's last byte 0x66 never matches the receive thread's stations, so the command side only
    // adds, deletes and dumps alongside the receive thread.
    for (int i = 0; i < 500; ++i) {
      vorn_csi_statistics_node_add(MAC_B, 1, 10, 100);
      vorn_csi_statistics_node_del(MAC_B);
      vorn_csi_statistics_dump(1, 0);
    }
    rx.join();
  });
  const auto t = vorn_csi_statistics_snapshot();
  std::uint32_t total = 0;
  for (const auto& n : t.node) total += n.packet_qty;
  // The packet_qty values summing to 2000 show that every record was counted exactly once,
  // whatever the interleaving.
  EXPECT_EQ(total, 2000u);
  vorn_csi_statistics_reset();
}
