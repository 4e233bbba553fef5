// Device bring-up and shut-down against the simulated firmware.
#include <gtest/gtest.h>

#include "capture_test_util.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_device.h"
#include "vorn/csi_session.h"
#include "vorn/csi_statistics.h"
#include "vorn/csi_capture_internal.h"

namespace {

// Bandwidth flags for vorn_csi_device_init. They are combined with |, so kBw20 | kBw80 is 0x14. In
// LegacyOnlyFirmware a firmware bandwidth byte of 0x4 lacks the 0x8 bit that kBw40 requires, and
// that test's bring-up fails.
constexpr uint8_t kBw20 = 0x04;
constexpr uint8_t kBw40 = 0x08;
constexpr uint8_t kBw80 = 0x10;

// Each test starts against a fresh simulator, with wlan0 as the interface and extended mode on.
// The session state is a shared singleton, and saved_power_save and saved_radio_up of -1 mean
// nothing is waiting to be restored.
class DeviceTest : public testing::Test {
 protected:
  // initialized must be cleared here, because SessionGuards shows that vorn_csi_device_init
  // returns -1 and sends nothing while it is set.
  void SetUp() override {
    qdv_sim_reset();
    vorn_qdv_set_interface("wlan0");
    vorn_qdv_set_ecsi_mode(1);
    vorn_csi_statistics_reset();
    vorn_csi_session_state& s = _vorn_csi_session_state();
    s.initialized = 0;
    s.saved_power_save = -1;
    s.saved_radio_up = -1;
  }
  // Clears the flag so that a test ending with a live session does not make the next test's
  // bring-up be refused.
  void TearDown() override { _vorn_csi_session_state().initialized = 0; }

  // Requests of one unnamed or empty-named firmware command since `from`.
  size_t count_cmd(uint32_t cmd, size_t from = 0) {
    size_t n = 0;
    const auto& log = qdv_sim().log;
    // Only log entries addressed to QDV_MAGIC_FW count. Passing a mark taken from log.size()
    // restricts the count to traffic sent after that point, such as a shut-down.
    for (size_t i = from; i < log.size(); ++i) n += log[i].cmd == cmd && log[i].driver == QDV_MAGIC_FW ? 1 : 0;
    return n;
  }
  // Returns everything the init printed, for has_line checks. The return code is checked against
  // expect inside the capture.
  std::string bring_up(const char* itf, uint8_t bw, uint32_t peers, int32_t expect) {
    return captured([&] { EXPECT_EQ(vorn_csi_device_init(itf, bw, peers), expect); });
  }
  std::string shut_down(int32_t expect) {
    // Forces the session to look initialized, so deinit gets past its guard even when the bring-up
    // failed or never ran.
    _vorn_csi_session_state().initialized = 1;
    return captured([&] { EXPECT_EQ(vorn_csi_device_deinit(), expect); });
  }
};

// Power save 2 and radio down are saved at bring-up, replaced by 0 and 1, and restored at
// shut-down. Afterwards both saved values go back to -1.
TEST_F(DeviceTest, BringsRadioUpWithPowerSaveOffAndPutsBothBack) {
  qdv_sim().power_save = 2;
  qdv_sim().radio_up = 0;
  // A leftover trigger session in the simulator, which bring-up is expected to remove.
  qdv_sim().triggers.push_back({{2, 0, 0, 0, 0, 9}, 1, 0, {}, 10, 0, 40, {}, false});
  const std::string out = bring_up("wlan0", kBw20 | kBw80, 4, 0);
  EXPECT_TRUE(has_line(out, "FW Version 'qdv-sim fw 1.0' "));
  EXPECT_TRUE(has_line(out, "QDV driver Version 'qdv-sim driver 1.0' "));
  EXPECT_EQ(qdv_sim().power_save, 0);
  EXPECT_EQ(qdv_sim().radio_up, 1);
  EXPECT_TRUE(qdv_sim().triggers.empty()) << "stale sessions are removed";
  EXPECT_EQ(_vorn_csi_session_state().saved_power_save, 2);
  EXPECT_EQ(_vorn_csi_session_state().saved_radio_up, 0);
  // The radio commands carry an empty name before their value.
  const auto radio = qdv_sim_requests("");
  // The two empty-named commands arrive in order, 162 then 2. The payload of the second is the
  // value 1 as a four-byte little-endian word.
  ASSERT_EQ(radio.size(), 2u);
  EXPECT_EQ(radio[0].cmd, 162u);
  EXPECT_EQ(radio[1].cmd, 2u);
  EXPECT_EQ(radio[1].payload, (std::vector<uint8_t>{1, 0, 0, 0}));

  // A second leftover session, added after bring-up, checks that shut-down also clears sessions.
  qdv_sim().triggers.push_back({{2, 0, 0, 0, 0, 7}, 1, 0, {}, 10, 0, 40, {}, false});
  shut_down(0);
  EXPECT_TRUE(qdv_sim().triggers.empty()) << "sessions are removed on the way out too";
  EXPECT_EQ(qdv_sim().power_save, 2);
  EXPECT_EQ(qdv_sim().radio_up, 0);
  EXPECT_EQ(_vorn_csi_session_state().saved_power_save, -1);
  EXPECT_EQ(_vorn_csi_session_state().saved_radio_up, -1);
}

// With the radio already up, no command 2 goes out in either direction. Power save was still
// saved, so command 86 is still sent at shut-down.
TEST_F(DeviceTest, RadioAlreadyUpIsLeftAlone) {
  qdv_sim().radio_up = 1;
  bring_up("wlan0", kBw20, 1, 0);
  EXPECT_EQ(count_cmd(2), 0u) << "no radio-up command at bring-up";
  // Commands sent before this mark are ignored by the shut-down counts below.
  const size_t mark = qdv_sim().log.size();
  shut_down(0);
  EXPECT_EQ(count_cmd(2, mark), 0u) << "none at shut-down";
  EXPECT_EQ(count_cmd(86, mark), 1u) << "power save is still put back";
}

// The fail set holds "#<cmd>" keys, which fail that command number. The init still returns 0 and
// power save is still turned off. Because nothing was saved, shut-down sends no command 86, yet it
// still restores the radio.
TEST_F(DeviceTest, PowerSaveReadFailureRestoresNothing) {
  qdv_sim().power_save = 2;
  qdv_sim().fail.insert("#85");
  const std::string out = bring_up("wlan0", kBw20, 1, 0);
  EXPECT_TRUE(has_line(out, "***failed to get FW PM state, ret=-3"));
  EXPECT_EQ(qdv_sim().power_save, 0) << "power save is still switched off";
  const size_t mark = qdv_sim().log.size();
  shut_down(0);
  EXPECT_EQ(count_cmd(86, mark), 0u);
  EXPECT_EQ(qdv_sim().radio_up, 0) << "the radio is still put back";
}

// Both restore commands fail, so deinit returns the failure code -3 and prints both messages. The
// saved values stay at 2 and 0 rather than being reset to -1.
TEST_F(DeviceTest, FailedRestoreKeepsTheSavedStateAndIsReturned) {
  qdv_sim().power_save = 2;
  bring_up("wlan0", kBw20, 1, 0);
  qdv_sim().fail = {"#86", "#2"};
  const std::string out = shut_down(-3);
  EXPECT_TRUE(has_line(out, "***failed to recover FW PM state, ret=-3"));
  EXPECT_TRUE(has_line(out, "***failed to recover radio up state, ret=-3"));
  EXPECT_EQ(_vorn_csi_session_state().saved_power_save, 2);
  EXPECT_EQ(_vorn_csi_session_state().saved_radio_up, 0);
}

// Unlike the power-save read in PowerSaveReadFailureRestoresNothing, a failed radio-up makes the
// whole bring-up return -3.
TEST_F(DeviceTest, FailingRadioUpFailsTheBringUp) {
  qdv_sim().fail.insert("#2");
  const std::string out = bring_up("wlan0", kBw20, 1, -3);
  EXPECT_TRUE(has_line(out, "***failed to set radio up state, ret=-3"));
}

// legacy_cap {0,0,4} advertises only the 20 MHz bit, so the 40 MHz request fails with -2. The mode
// flag still drops to 0 before that failure. A later 20 MHz bring-up succeeds and uses the legacy
// requests: csi_list for stop-all and csi for a trigger.
TEST_F(DeviceTest, LegacyOnlyFirmware) {
  qdv_sim().legacy_only = true;
  qdv_sim().legacy_cap = {0, 0, 4};
  std::string out = bring_up("wlan0", kBw40, 1, -2);
  EXPECT_TRUE(has_line(out, "***Error, bandwidth not supported, bw=0x4, reqired=0x8"));
  EXPECT_TRUE(has_line(out, "***Error, fail to check driver capability!"));
  EXPECT_EQ(vorn_qdv_ecsi_mode(), 0) << "the flag follows the capability even when the check fails";

  vorn_qdv_set_ecsi_mode(1);
  bring_up("wlan0", kBw20, 1, 0);
  EXPECT_EQ(vorn_qdv_ecsi_mode(), 0);
  EXPECT_EQ(qdv_sim_requests("csi_list").size(), 1u) << "stop-all used the legacy list";
  const uint8_t sta[6] = {2, 1, 1, 1, 1, 1};
  captured([&] { EXPECT_EQ(vorn_csi_sta_trigger(sta, 1, 0, nullptr, 100, 0, nullptr, 0), 0); });
  EXPECT_EQ(qdv_sim().log.back().name, "csi");
}

TEST_F(DeviceTest, TooFewPeersOnlyWarns) {
  // A max_peer of 0 against the 4 peers requested only produces a warning, and the init still
  // returns 0.
  qdv_sim().cap[4] = 0;
  const std::string out = bring_up("wlan0", kBw20, 4, 0);
  EXPECT_TRUE(has_line(
      out, "*Warning, upper layer may trigger 4, but bottom layer max_peer=0 is not fulfilled, however let it go"));
}

TEST_F(DeviceTest, InterfaceChoice) {
  // No name: the default one, with a warning.
  std::string out = bring_up("", kBw20, 0, 0);
  // An empty interface name falls back to wlan0, with a warning.
  EXPECT_TRUE(has_line(out, "*Warning, adopt default pItf_name='wlan0'"));

  // A named interface whose firmware answers becomes the default for later commands.
  qdv_sim_reset();
  // Every logged request, including the shut-down ones, must target wlan1.
  qdv_sim().itf = "wlan1";
  bring_up("wlan1", kBw20, 1, 0);
  EXPECT_STREQ(vorn_qdv_interface(), "wlan1");
  for (const auto& r : qdv_sim().log) EXPECT_EQ(r.itf, "wlan1") << r.name;
  shut_down(0);
  EXPECT_EQ(qdv_sim().log.back().itf, "wlan1");
  EXPECT_EQ(qdv_sim().radio_up, 0);
}

TEST_F(DeviceTest, CapabilityQueryFailureDoesNotFailTheCheck) {
  // Every failed query reports its code: -3 for the versions and -2 for the capability. The check
  // itself still returns 0.
  qdv_sim().fail = {"ecsi_cap", "csi_cap", "ver", "version"};
  std::string out;
  out = captured([&] { EXPECT_EQ(vorn_csi_check_capability("wlan0", 0x7F, 100), 0); });
  EXPECT_TRUE(has_line(out, "***failed to get FW version, ret=-3"));
  EXPECT_TRUE(has_line(out, "***failed to get the QDV driver version, ret=-3"));
  EXPECT_TRUE(has_line(out, "***failed to get FW capability, ret=-2"));
  EXPECT_TRUE(qdv_sim_requests("csi_version").empty()) << "the driver version byte is skipped too";
}

// Each guard returns -1. The refused init logs no request at all, and the refused deinit prints
// exactly one line.
TEST_F(DeviceTest, SessionGuards) {
  _vorn_csi_session_state().initialized = 1;
  captured([&] { EXPECT_EQ(vorn_csi_device_init("wlan0", kBw20, 1), -1); });
  EXPECT_TRUE(qdv_sim().log.empty());
  _vorn_csi_session_state().initialized = 0;
  const std::string out = captured([&] { EXPECT_EQ(vorn_csi_device_deinit(), -1); });
  EXPECT_EQ(out, "***Error, not initialized!\n");
}

}  // namespace
