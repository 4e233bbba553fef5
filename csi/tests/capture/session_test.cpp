// Capture session from start to stop on the simulated driver, with the
// generator sending records for the triggered station.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "capture_test_util.h"
#include "qdv/synth_source.h"
#include "rx_fixture.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_session.h"
#include "vorn/csi_text_parse.h"
#include "vorn/csi_util.h"
#include "vorn/csi_capture_internal.h"

namespace {

// Bandwidth codes passed to init; the simulated device supports the first, and the second makes
// init fail before the device is touched.
constexpr uint8_t kBw20 = 0x04;
constexpr uint8_t kBw320 = 0x40;

// True while the library writes its messages to ./lorrel.log as well.
bool log_is_open() {
  // Reports 0 when the file is missing or cannot be read, so a log that was never created counts
  // as empty rather than as an error.
  const auto size = [] {
    std::error_code ec;
    const auto s = std::filesystem::file_size(VORN_CSI_DEFAULT_LOG, ec);
    return ec ? 0 : s;
  };
  // Prints one probe line and checks whether the file grew; only a library that is still mirroring
  // its output into the file passes.
  const auto before = size();
  captured([] { VORN_PRINT("log probe\n"); });
  return size() > before;
}

// Each test starts with power save 2 and the radio down, so expect_device_restored can prove that
// init changed both and deinit put them back.
class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    qdv_sim_reset();
    vorn_qdv_set_interface("wlan0");
    qdv_sim().power_save = 2;
    qdv_sim().radio_up = 0;
    port_ = free_udp_port();
  }
  void TearDown() override {
    qdv_sim_stop_generator();
    // Deinit runs only while a session is still up, so tests that failed to start or already
    // stopped add no "not initialized" error.
    if (_vorn_csi_session_state().initialized != 0) captured([] { vorn_csi_deinit(); });
    qdv_sim_reset();
  }
  int32_t start(uint8_t bw, uint32_t mode = VORN_CSI_RX_MODE_SOCKET) {
    int32_t ret = 0;
    // Peer count 1, loopback address and port_, with rx_ as the callback's user pointer; init's
    // output goes to out_ so tests can match its messages.
    out_ = captured(
        [&] { ret = vorn_csi_init("wlan0", bw, 1, mode, nullptr, "127.0.0.1", port_, Collector::callback, &rx_); });
    return ret;
  }
  void expect_device_restored() {
    EXPECT_EQ(qdv_sim().power_save, 2);
    EXPECT_EQ(qdv_sim().radio_up, 0);
  }

  Collector rx_;
  uint16_t port_ = 0;
  std::string out_;
};

TEST_F(SessionTest, TriggeredStationRecordsArriveAndTheDeviceIsPutBack) {
  qdv_sim_start_generator(qdv_sim_synth_source());
  ASSERT_EQ(start(kBw20), 0);
  EXPECT_TRUE(log_is_open());
  EXPECT_EQ(qdv_sim().radio_up, 1);
  EXPECT_EQ(qdv_sim().power_save, 0);
  EXPECT_EQ(vorn_csi_interrupt_count(), 0u);

  uint8_t mac[6];
  vorn_chanspec_list channels{};
  vorn_fc_mask mask{};
  ASSERT_EQ(vorn_csi_util_mac_string_to_array("02:00:00:00:00:01", mac), 0);
  ASSERT_EQ(vorn_csi_util_parse_channel_list("36/80,149", &channels, VORN_CHANSPEC_LIST_MAX), 2);
  ASSERT_EQ(vorn_csi_util_parse_fc_mask_list("qos,data", &mask), 0);
  // The simulated driver records one trigger carrying the two parsed chanspecs in list order.
  captured([&] { ASSERT_EQ(vorn_csi_sta_trigger(mac, 1, 0, &mask, 5, 1000, &channels, 0), 0); });
  ASSERT_EQ(qdv_sim().triggers.size(), 1u);
  EXPECT_EQ(qdv_sim().triggers[0].chanspecs, (std::vector<uint16_t>{0xE02A, 0xD095}));
  ASSERT_TRUE(rx_.wait_for(20));

  // While a session runs, each SIGINT is counted and the test continues: two raises read back as
  // 2.
  std::raise(SIGINT);
  std::raise(SIGINT);
  EXPECT_EQ(vorn_csi_interrupt_count(), 2u);

  captured([&] { EXPECT_EQ(vorn_csi_sta_remove(mac), 0); });
  EXPECT_TRUE(qdv_sim().triggers.empty());
  // The generator stops before deinit so that no records arrive while the session is torn down.
  qdv_sim_stop_generator();
  int32_t ret = -9;
  captured([&] { ret = vorn_csi_deinit(); });
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(vorn_csi_interrupt_count(), VORN_CSI_INTERRUPT_CLOSING);
  expect_device_restored();
  EXPECT_EQ(qdv_sim().rx_mode, 0u);
  EXPECT_FALSE(log_is_open());

  const auto ids = rx_.id_list();
  // Consecutive ids show that no record between the first and the last one seen was dropped or
  // reordered.
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "record " << i;
}

TEST_F(SessionTest, StationsComeAndGoWhileRecordsFlow) {
  // The command side adds and removes statistics nodes while the receive
  // thread updates them for the records of the same stations.
  qdv_sim_start_generator(qdv_sim_synth_source());
  ASSERT_EQ(start(kBw20), 0);
  const uint8_t steady[6] = {2, 0, 0, 0, 0, 1};
  const uint8_t flapping[6] = {2, 0, 0, 0, 0, 2};
  captured([&] {
    ASSERT_EQ(vorn_csi_sta_trigger(steady, 1, 0, nullptr, 2, 0, nullptr, 0), 0);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(vorn_csi_sta_trigger(flapping, 1, 0, nullptr, 2, 0, nullptr, 0), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ASSERT_EQ(vorn_csi_sta_remove(flapping), 0);
    }
  });
  // Thirty records arriving after 40 add and remove cycles show that the receive thread kept
  // going.
  ASSERT_TRUE(rx_.wait_for(30));
  qdv_sim_stop_generator();
  captured([] { EXPECT_EQ(vorn_csi_deinit(), 0); });
  expect_device_restored();
}

TEST_F(SessionTest, StartTwiceAndStopWithoutStart) {
  const std::string out = captured([] { EXPECT_EQ(vorn_csi_deinit(), -1); });
  EXPECT_EQ(out, "***Error, not initialized!\n");
  ASSERT_EQ(start(kBw20), 0);
  // The request count taken here shows that the failed second start sends nothing to the device.
  const size_t requests = qdv_sim().log.size();
  EXPECT_EQ(start(kBw20), -1);
  EXPECT_EQ(out_, "***Error, already initialized!\n");
  EXPECT_EQ(qdv_sim().log.size(), requests) << "the running session is not touched";
  EXPECT_TRUE(log_is_open());
}

TEST_F(SessionTest, MissingBandwidthFailsTheStartAndClosesTheLog) {
  // Init returns -2, the log is closed and the session stays uninitialised.
  EXPECT_EQ(start(kBw320), -2);
  EXPECT_TRUE(has_line(out_, "***Error, failed to init the CSI with pItf_name='wlan0' and peer_qty=1!"));
  EXPECT_FALSE(log_is_open());
  EXPECT_EQ(_vorn_csi_session_state().initialized, 0u);
  // The device was not touched, so nothing is sent to it after the check.
  EXPECT_TRUE(qdv_sim_requests("ecsi_list").empty());
  for (const auto& r : qdv_sim().log) EXPECT_NE(r.cmd, 86u) << "power save";
}

TEST_F(SessionTest, RadioUpFailurePutsPowerSaveBack) {
  // Failing the request keyed "#2" makes the radio-up step fail, as the expected message shows.
  qdv_sim().fail.insert("#2");
  EXPECT_EQ(start(kBw20), -2);
  EXPECT_TRUE(has_line(out_, "***failed to set radio up state, ret=-3"));
  EXPECT_EQ(qdv_sim().power_save, 2);
  EXPECT_FALSE(log_is_open());
}

TEST_F(SessionTest, ReceivePathFailurePutsTheDeviceBack) {
  // Socket mode succeeds and sysfs mode fails here with -3; the saved device values go back to -1
  // after restoring, and the later start proves the state was cleared.
  EXPECT_EQ(start(kBw20, VORN_CSI_RX_MODE_SYSFS), -3);
  EXPECT_TRUE(has_line(out_, "***Error, failed to set RX MODE!"));
  expect_device_restored();
  EXPECT_EQ(_vorn_csi_session_state().saved_power_save, -1);
  EXPECT_EQ(_vorn_csi_session_state().saved_radio_up, -1);
  EXPECT_FALSE(log_is_open());
  EXPECT_EQ(_vorn_csi_session_state().initialized, 0u);
  // And a later start works.
  ASSERT_EQ(start(kBw20), 0);
}

}  // namespace
