// Driver command channel against the simulated driver: request record and
// interface request bytes, framing limits, and every CSI command.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_test_util.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_statistics.h"

namespace {

// Two stations differing only in the last byte.
constexpr uint8_t kSta1[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kSta2[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};

// Copies a MAC into an array so EXPECT_EQ can compare and print it.
std::array<uint8_t, 6> mac_of(const uint8_t* m) {
  std::array<uint8_t, 6> a;
  std::memcpy(a.data(), m, 6);
  return a;
}

// Each test starts from an empty simulator log, interface wlan0, extended mode and an empty
// statistics table, so the counts from triggers start at 0.
class CmdTest : public testing::Test {
 protected:
  void SetUp() override {
    qdv_sim_reset();
    vorn_qdv_set_interface("wlan0");
    vorn_qdv_set_ecsi_mode(1);
    vorn_csi_statistics_reset();
  }
  // Most recent request seen by the simulator. Call it only after a request was sent.
  const qdv_sim_request& last() { return qdv_sim().log.back(); }
};

TEST_F(CmdTest, RequestRecordAndInterfaceRequestBytes) {
  ASSERT_EQ(vorn_cmd_config_data_mode(2, "127.0.0.1", 5000), 0);
  const qdv_sim_request& r = last();
  // struct ifreq: name in 16 bytes, NUL-padded; ifr_data at offset 16.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ifreq_bytes.data()), 16),
            std::string("wlan0\0\0\0\0\0\0\0\0\0\0\0", 16));
  std::vector<uint8_t> req(r.req_bytes.begin(), r.req_bytes.end());
  EXPECT_EQ(le_at<uint32_t>(req, 0), 3u);
  EXPECT_EQ(le_at<uint32_t>(req, 4), 0u);
  EXPECT_NE(le_at<uint64_t>(req, 8), 0u);
  // The length field covers the name with its NUL plus the 16-byte payload: 11 + 16 = 27.
  EXPECT_EQ(le_at<uint32_t>(req, 16), 11u + 16u);  // "csi_config" NUL + payload
  EXPECT_EQ(le_at<uint32_t>(req, 20), 1u);
  EXPECT_EQ(le_at<uint32_t>(req, 24), 0u);
  EXPECT_EQ(le_at<uint32_t>(req, 28), 0u);
  // Driver commands carry this value at offset 32. The firmware command below carries a different
  // one.
  EXPECT_EQ(le_at<uint32_t>(req, 32), 0x00444944u);
  EXPECT_EQ(le_at<uint32_t>(req, 36), 0u);
  EXPECT_EQ(r.name, "csi_config");
  // Mode 2 as a little-endian uint32, then two bytes, port 5000 as 0x88 0x13, then the address
  // bytes 127.0.0.1.
  const std::vector<uint8_t> payload{2, 0, 0, 0, 1, 2, 0x88, 0x13, 127, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(r.payload, payload);
  EXPECT_EQ(qdv_sim().rx_mode, 2u);
  EXPECT_EQ(qdv_sim().port, 5000);

  // A firmware command carries the firmware magic; the name goes out in lower case.
  vorn_csi_fw_cap cap{};
  uint32_t len = sizeof cap;
  ASSERT_EQ(vorn_qdv_cmd(nullptr, QDV_CMD_GET_VAR, "ECSI_Cap", &cap, &len), 0);
  std::vector<uint8_t> req2(last().req_bytes.begin(), last().req_bytes.end());
  // A get request leaves offset 20 at 0, where the set request above had 1.
  EXPECT_EQ(le_at<uint32_t>(req2, 0), 262u);
  EXPECT_EQ(le_at<uint32_t>(req2, 20), 0u);
  EXPECT_EQ(le_at<uint32_t>(req2, 32), 0x14E46C77u);
  EXPECT_EQ(last().name, "ecsi_cap");
}

TEST_F(CmdTest, FramingLimitsAndArguments) {
  std::vector<uint8_t> payload(501, 0);
  uint32_t len = 501;
  // 10 name bytes, a NUL, 501 payload bytes and a spare byte make 513, one past the buffer. The
  // call returns -3 before anything reaches the driver.
  std::string out =
      captured([&] { EXPECT_EQ(vorn_qdv_cmd(nullptr, QDV_CMD_SET_VAR, "abcdefghij", payload.data(), &len), -3); });
  EXPECT_EQ(out, "***Error, write buffer not enough!\n");
  EXPECT_TRUE(qdv_sim().log.empty());
  // 10 + NUL + 500 + 1 spare byte fill the 512-byte buffer exactly.
  len = 500;
  captured([&] { vorn_qdv_cmd(nullptr, QDV_CMD_SET_VAR, "abcdefghij", payload.data(), &len); });
  ASSERT_EQ(qdv_sim().log.size(), 1u);
  EXPECT_EQ(last().len, 511u);

  // A zero length is refused as an invalid parameter.
  len = 0;
  out = captured([&] { EXPECT_EQ(vorn_qdv_cmd(nullptr, QDV_CMD_SET_VAR, "x", payload.data(), &len), -1); });
  EXPECT_EQ(out, "***Error, invalid parameters!\n");
  EXPECT_EQ(vorn_qdv_set_interface(""), -1);
  EXPECT_EQ(vorn_qdv_set_interface(nullptr), -1);
}

// The simulator's answer is shorter than the 8-byte buffer, yet len keeps the caller's 8.
TEST_F(CmdTest, ShortAnswerStillCopiesTheCallersLength) {
  std::array<uint8_t, 8> buf;
  buf.fill(0xEE);
  uint32_t len = buf.size();
  ASSERT_EQ(vorn_qdv_cmd(nullptr, QDV_CMD_GET_VAR, "ecsi_cap", buf.data(), &len), 0);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 0x3C);
  EXPECT_EQ(buf[4], 8);
}

TEST_F(CmdTest, FailedRequestIsReportedAndReturned) {
  qdv_sim().fail.insert("ecsi_cap");
  std::array<uint8_t, 5> buf{};
  uint32_t len = 5;
  const std::string out =
      captured([&] { EXPECT_EQ(vorn_qdv_cmd(nullptr, QDV_CMD_GET_VAR, "ecsi_cap", buf.data(), &len), -3); });
  // A failed ioctl prints its own warning first, then the command's failure with -3.
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "*Warning, IOCTL fail, ret=-1, errno=5(Input/output error)");
  EXPECT_EQ(lines[1], "*Warning, get cmd=ecsi_cap fail, ret=-3");

  // An unknown interface fails at the driver; the default interface is used when none is given.
  vorn_qdv_set_interface("wlan7");
  // No address is given here, and the request still reaches the driver through wlan7.
  captured([&] { EXPECT_EQ(vorn_cmd_config_data_mode(1, nullptr, 0), -3); });
  EXPECT_EQ(last().itf, "wlan7");
}

TEST_F(CmdTest, CapabilityFallsBackToTheLegacyQuery) {
  vorn_csi_fw_cap cap{};
  ASSERT_EQ(vorn_cmd_csi_fw_cap(&cap), 0);
  EXPECT_EQ(cap.ecsi, 1);
  EXPECT_EQ(cap.bandwidth, 0x3C);

  // Legacy answers map to ecsi 0, cap1 3 and bandwidth 0x04. Only cap3 and max_peers come from the
  // legacy reply.
  qdv_sim().legacy_only = true;
  qdv_sim().legacy_cap = {9, 0x11, 0x22};
  std::string out = captured([&] { EXPECT_EQ(vorn_cmd_csi_fw_cap(&cap), 0); });
  EXPECT_TRUE(has_line(out, "try to get the legacy capability..."));
  EXPECT_EQ(cap.ecsi, 0);
  EXPECT_EQ(cap.cap1, 3);
  EXPECT_EQ(cap.bandwidth, 0x04);
  EXPECT_EQ(cap.cap3, 0x11);
  EXPECT_EQ(cap.max_peers, 0x22);

  // When the legacy query fails too, the call returns -2.
  qdv_sim().fail.insert("csi_cap");
  out = captured([&] { EXPECT_EQ(vorn_cmd_csi_fw_cap(&cap), -2); });
  EXPECT_TRUE(has_line(out, "***failed to get capability, ret=-3"));
  EXPECT_EQ(vorn_cmd_csi_fw_cap(nullptr), -1);
}

TEST_F(CmdTest, DriverVersionReadsZeroWhenTheQueryFails) {
  uint8_t v = 0xFF;
  EXPECT_EQ(vorn_cmd_csi_qdv_cap(&v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(last().driver, QDV_MAGIC_DRIVER);
  qdv_sim().fail.insert("csi_version");
  // A failed version query still returns 0 but reports version 0.
  captured([&] { EXPECT_EQ(vorn_cmd_csi_qdv_cap(&v), 0); });
  EXPECT_EQ(v, 0);
  captured([&] { EXPECT_EQ(vorn_cmd_csi_qdv_cap(nullptr), -1); });
}

TEST_F(CmdTest, AssocListIsHeldToItsCapacity) {
  for (uint8_t i = 1; i <= 3; ++i) qdv_sim().assoc.push_back({0x02, 0, 0, 0, 0, i});
  vorn_assoc_list<2> list{};
  // count is the capacity passed in. The request holds a 4-byte count plus two 6-byte MACs, 16
  // bytes.
  list.count = 2;
  ASSERT_GE(vorn_cmd_assoc_list(&list), 0);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(list.mac[1][5], 2);
  EXPECT_EQ(last().cmd, 159u);
  EXPECT_EQ(last().len, 4u + 12u);
  // A firmware that claims more stations than were asked for.
  qdv_sim().list_overclaim = 5;
  list.count = 2;
  ASSERT_GE(vorn_cmd_assoc_list(&list), 0);
  EXPECT_EQ(list.count, 2u);
  qdv_sim().fail.insert("#159");
  const std::string out = captured([&] { EXPECT_EQ(vorn_cmd_assoc_list(&list), -2); });
  EXPECT_TRUE(has_line(out, "***failed to get assoc list, ret=-3"));
  captured([&] { EXPECT_EQ(vorn_cmd_assoc_list(nullptr), -1); });
}

TEST_F(CmdTest, ExtendedAddRecordLayout) {
  vorn_fc_mask mask{{0x0100, 0x0200, 0x0001, 0}};
  vorn_chanspec_list list{};
  list.count = 2;
  list.chanspecs[0] = 0xE02A;
  list.chanspecs[1] = 0xD024;
  captured([&] { ASSERT_EQ(vorn_csi_sta_trigger(kSta1, 0x01, 3, &mask, 100, 5000, &list, 0), 0); });
  const qdv_sim_request& r = last();
  EXPECT_EQ(r.name, "ecsi_add");
  EXPECT_EQ(r.cmd, 263u);
  EXPECT_EQ(r.set, 1u);
  // Layout: MAC, mode, method, four little-endian mask words, period 100, extra value 40, a 16-bit
  // count of 2, then the chanspecs. The duration 5000 is not sent.
  const std::vector<uint8_t> expected{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01, 3,    0x00, 0x01,
                                      0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 100,  0,    0,    0,
                                      40,   0,    0,    0,    2,    0,    0x2A, 0xE0, 0x24, 0xD0};
  EXPECT_EQ(r.payload, expected);
  ASSERT_EQ(qdv_sim().triggers.size(), 1u);

  // extra_value above 40 goes out unchanged; no mask or list means zeros.
  captured([&] { ASSERT_EQ(vorn_csi_sta_trigger(kSta2, 0x10, 0, nullptr, 0, 0, nullptr, 100), 0); });
  EXPECT_EQ(le_at<uint32_t>(last().payload, 20), 100u);
  EXPECT_EQ(le_at<uint64_t>(last().payload, 8), 0u);
  EXPECT_EQ(le_at<uint16_t>(last().payload, 24), 0u);
  EXPECT_EQ(last().payload.size(), 26u);

  // Both stations were entered in the statistics before the firmware answered.
  const vorn_csi_statistics_table t = vorn_csi_statistics_snapshot();
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(mac_of(t.node[0].mac), mac_of(kSta1));
  EXPECT_EQ(t.node[0].period, 100u);
  EXPECT_EQ(t.node[0].duration, 5000u);
}

TEST_F(CmdTest, ActiveTriggerNeedsAPeriodOfTwoOrMore) {
  // Mode 0x01 with period 1 is refused with -2 before any request. Mode 0x10 with period 0 is
  // accepted.
  const std::string out =
      captured([&] { EXPECT_EQ(vorn_cmd_csi_sta_set("wlan0", kSta1, 0x01, 0, nullptr, 1, 0, nullptr, 0), -2); });
  EXPECT_EQ(out, "***Error, invalid period=1 for active CSI trigger!\n");
  EXPECT_TRUE(qdv_sim().log.empty());
  captured([&] { EXPECT_EQ(vorn_cmd_csi_sta_set("wlan0", kSta1, 0x10, 0, nullptr, 0, 0, nullptr, 0), 0); });
  captured([&] { EXPECT_EQ(vorn_cmd_csi_sta_set(nullptr, kSta1, 1, 0, nullptr, 10, 0, nullptr, 0), -1); });
  captured([&] { EXPECT_EQ(vorn_cmd_csi_sta_set("wlan0", nullptr, 1, 0, nullptr, 10, 0, nullptr, 0), -1); });
  captured([&] { EXPECT_EQ(vorn_cmd_csi_trigger(nullptr, 1, 0, nullptr, 10, 0, nullptr, 0), -1); });
}

TEST_F(CmdTest, ChanspecListBeyondTheMessageBufferIsRefused) {
  vorn_chanspec_list list{};
  list.count = 238;  // 9 + 26 + 476 + 1 = 512 fits
  captured([&] { EXPECT_EQ(vorn_csi_sta_trigger(kSta1, 1, 0, nullptr, 10, 0, &list, 0), 0); });
  // One more chanspec adds 2 bytes past the 512-byte buffer, so the trigger returns -2.
  list.count = 239;
  const std::string out = captured([&] { EXPECT_EQ(vorn_csi_sta_trigger(kSta1, 1, 0, nullptr, 10, 0, &list, 0), -2); });
  EXPECT_TRUE(has_line(out, "***Error, write buffer not enough!"));
}

TEST_F(CmdTest, LegacyAddAndRemove) {
  vorn_qdv_set_ecsi_mode(0);
  qdv_sim().legacy_only = true;
  vorn_fc_mask mask{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  // The legacy add is 24 bytes: period 200 at offset 12, method 5 at 16, duration 3000 as 0xB8
  // 0x0B at 20. The extra value 77 is not sent.
  captured([&] { ASSERT_EQ(vorn_csi_sta_trigger(kSta1, 1, 5, &mask, 200, 3000, nullptr, 77), 0); });
  EXPECT_EQ(last().name, "csi");
  const std::vector<uint8_t> expected{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 4,    0,    0, 0,
                                      200,  0,    0,    0,    5,    0,    0, 0, 0xB8, 0x0B, 0, 0};
  EXPECT_EQ(last().payload, expected);
  // Mode 0x10 goes out as a separate legacy command.
  captured([&] { ASSERT_EQ(vorn_csi_sta_trigger(kSta2, 0x10, 0, nullptr, 0, 0, nullptr, 0), 0); });
  EXPECT_EQ(last().name, "csi_trig");

  captured([&] { ASSERT_EQ(vorn_csi_sta_remove(kSta1), 0); });
  EXPECT_EQ(last().name, "csi_del");
  EXPECT_EQ(last().payload, std::vector<uint8_t>(kSta1, kSta1 + 6));
  // Only the kSta2 trigger is left after kSta1 was removed.
  EXPECT_EQ(qdv_sim().triggers.size(), 1u);
}

TEST_F(CmdTest, RemoveSendsTheMacAndDropsTheStatisticsNode) {
  captured([&] { vorn_csi_sta_trigger(kSta1, 1, 0, nullptr, 10, 0, nullptr, 0); });
  const std::string out = captured([&] { EXPECT_EQ(vorn_csi_sta_remove(kSta1), 0); });
  EXPECT_TRUE(has_line(out, "try to remove csi for 02:11:22:33:44:55"));
  EXPECT_EQ(last().name, "ecsi_del");
  EXPECT_EQ(last().payload, std::vector<uint8_t>(kSta1, kSta1 + 6));
  EXPECT_TRUE(qdv_sim().triggers.empty());
  // Removal also deletes the statistics node, bringing the count back to 0.
  EXPECT_EQ(vorn_csi_statistics_snapshot().count, 0);

  // A refused removal still drops the node and is reported by the caller.
  captured([&] { vorn_csi_sta_trigger(kSta1, 1, 0, nullptr, 10, 0, nullptr, 0); });
  qdv_sim().fail.insert("ecsi_del");
  // The failure message reports period -1 and null pointers, and the call returns -2.
  const std::string failed = captured([&] { EXPECT_EQ(vorn_csi_sta_remove(kSta1), -2); });
  EXPECT_TRUE(has_line(failed,
                       "***Error, failed to tirgger CSI for 02:11:22:33:44:55 with trigger_mode=0, active_method=0, "
                       "trigger_mask=0x(nil), period=-1, duration=0, pCH_list=0x(nil), ret=-3"));
  EXPECT_EQ(vorn_csi_statistics_snapshot().count, 0);
}

TEST_F(CmdTest, RefusedAddIsReportedLineByLine) {
  qdv_sim().fail.insert("ecsi_add");
  const std::string out =
      captured([&] { EXPECT_EQ(vorn_csi_sta_trigger(kSta1, 0x11, 2, nullptr, 300, 4000, nullptr, 0), -2); });
  // The four lines come in this order: the attempt, the ioctl warning, the command failure, then
  // the trigger error.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "try to set periodic csi for 02:11:22:33:44:55 with trigger_mode=17, method=2, "
                               "mask=0x(nil), period=300, duration=4000",
                               "*Warning, IOCTL fail, ret=-1, errno=5(Input/output error)",
                               "*Warning, set cmd=ecsi_add fail, ret=-3",
                               "*failed to execute ecsi_add for 02:11:22:33:44:55 with with trigger_mode=17, "
                               "active_method=2, trigger_mask=0x(nil), period=300, duration=4000, pCH_list=0x(nil), "
                               "ret=-3",
                               "***Error, failed to tirgger CSI for 02:11:22:33:44:55 with trigger_mode=17, "
                               "active_method=2, trigger_mask=0x(nil), period=300, duration=4000, pCH_list=0x(nil), "
                               "ret=-3",
                           }));
}

TEST_F(CmdTest, LegacyListIsWidenedInPlace) {
  vorn_qdv_set_ecsi_mode(0);
  qdv_sim().legacy_only = true;
  qdv_sim().triggers.push_back({{1, 2, 3, 4, 5, 6}, 1, 7, {}, 100, 0, 0, {}, true});
  qdv_sim().triggers.push_back({{1, 2, 3, 4, 5, 7}, 1, 9, {}, 250, 0, 0, {}, true});
  alignas(4) std::array<uint8_t, 4 + 28 * 4> buf{};
  // The first 32-bit word is the capacity in entries; each widened entry is 28 bytes.
  buf[0] = 4;
  ASSERT_EQ(vorn_cmd_csi_trigger_list(buf.data()), 0);
  EXPECT_EQ(last().name, "csi_list");
  std::vector<uint8_t> b(buf.begin(), buf.end());
  EXPECT_EQ(le_at<uint32_t>(b, 0), 2u);
  const auto entry = [&](int i) { return std::vector<uint8_t>(b.begin() + 4 + 28 * i, b.begin() + 32 + 28 * i); };
  // Each widened entry carries the MAC, trigger mode 2, the method copied from the legacy entry,
  // zero mask bytes, the period at offset 16 and the flag 1 at offset 24.
  const std::vector<uint8_t> e0{1, 2, 3, 4, 5, 6, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<uint8_t> e1{1, 2, 3, 4, 5, 7, 2, 9, 0, 0, 0, 0, 0, 0, 0, 0, 250, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(entry(0), e0);
  EXPECT_EQ(entry(1), e1);
}

TEST_F(CmdTest, ListCountIsHeldToTheCapacity) {
  for (uint8_t i = 1; i <= 3; ++i) qdv_sim().triggers.push_back({{2, 0, 0, 0, 0, i}, 1, 0, {}, 10, 0, 40, {}, false});
  // A firmware that claims more entries than were asked for.
  std::array<uint8_t, 4 + 28> buf{};
  buf[0] = 1;
  qdv_sim().list_overclaim = 5;
  ASSERT_EQ(vorn_cmd_csi_trigger_list(buf.data()), 0);
  // An overclaimed count is cut back to the capacity of 1.
  EXPECT_EQ(le_at<uint32_t>(std::vector<uint8_t>(buf.begin(), buf.end()), 0), 1u);
  // The legacy answer is widened for the entries the buffer holds only.
  vorn_qdv_set_ecsi_mode(0);
  qdv_sim().legacy_only = true;
  buf.fill(0);
  buf[0] = 1;
  ASSERT_EQ(vorn_cmd_csi_trigger_list(buf.data()), 0);
  // The legacy reply is widened only for the one entry the buffer holds.
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[4 + 5], 1) << "first station";
  EXPECT_EQ(buf[4 + 6], 2) << "legacy trigger mode";
  vorn_qdv_set_ecsi_mode(1);
  qdv_sim().legacy_only = false;
  qdv_sim().fail.insert("ecsi_list");
  captured([&] { EXPECT_EQ(vorn_cmd_csi_trigger_list(buf.data()), -2); });
  captured([&] { EXPECT_EQ(vorn_cmd_csi_trigger_list(nullptr), -1); });
}

TEST_F(CmdTest, StopAllRemovesEveryStationWithAMac) {
  qdv_sim().triggers.push_back({{2, 0, 0, 0, 0, 1}, 1, 0, {}, 10, 0, 40, {}, false});
  qdv_sim().triggers.push_back({{0, 0, 0, 0, 0, 0}, 1, 0, {}, 10, 0, 40, {}, false});
  qdv_sim().triggers.push_back({{2, 0, 0, 0, 0, 3}, 1, 0, {}, 10, 0, 40, {}, false});
  captured([&] { EXPECT_EQ(vorn_cmd_csi_stop_all(), 0); });
  // Only stations with a nonzero MAC get an ecsi_del, so the zero-MAC entry stays.
  EXPECT_EQ(qdv_sim_requests("ecsi_del").size(), 2u);
  ASSERT_EQ(qdv_sim().triggers.size(), 1u);
  EXPECT_EQ(qdv_sim().triggers[0].mac[5], 0);
  // The list request asks for 17 entries.
  EXPECT_EQ(le_at<uint32_t>(qdv_sim_requests("ecsi_list")[0].payload, 0), 17u);

  qdv_sim().triggers.push_back({{2, 0, 0, 0, 0, 4}, 1, 0, {}, 10, 0, 40, {}, false});
  qdv_sim().fail.insert("ecsi_del");
  // A failed delete returns -4, and a failed list query returns -3.
  std::string out = captured([&] { EXPECT_EQ(vorn_cmd_csi_stop_all(), -4); });
  EXPECT_TRUE(has_line(out, "***Error, fail to del STA!"));
  qdv_sim().fail.insert("ecsi_list");
  out = captured([&] { EXPECT_EQ(vorn_cmd_csi_stop_all(), -3); });
  EXPECT_TRUE(has_line(out, "***Error, fail to get session list!"));
}

}  // namespace
