// Receive paths with the simulated driver delivering records: UDP and sysfs,
// start failures and their unwinding, stop timing.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "capture_test_util.h"
#include "rx_fixture.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class ReceiveTest : public testing::Test {
 protected:
  void SetUp() override {
    qdv_sim_reset();
    vorn_qdv_set_interface("wlan0");
    port_ = free_udp_port();
    sysfs_path_ = (std::filesystem::temp_directory_path() / ("qdv_csi_" + std::to_string(getpid()))).string();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    if (_vorn_csi_data_state().initialized != 0) vorn_csi_data_deinit();
    testing::internal::GetCapturedStdout();
    _vorn_csi_data_set_copy_feed(false);
    _vorn_csi_data_set_allocator(nullptr);
    _vorn_csi_data_set_thread_start(nullptr);
    qdv_sim_reset();
    std::remove(sysfs_path_.c_str());
  }
  int32_t init_socket(uint16_t port) {
    return vorn_csi_data_init(VORN_CSI_RX_MODE_SOCKET, nullptr, "127.0.0.1", port, Collector::callback, &rx_);
  }
  // Delivers the records at a steady pace.
  static void deliver(const std::vector<std::vector<uint8_t>>& records, microseconds gap) {
    for (const auto& r : records) {
      ASSERT_EQ(qdv_sim_deliver(r.data(), r.size()), 0);
      std::this_thread::sleep_for(gap);
    }
  }
  // The parser accepts a fresh init, so the receive path gave it back.
  static bool parser_released() {
    if (vorn_csi_parser_init(nullptr, nullptr, 0) != 0) return false;
    vorn_csi_parser_deinit(nullptr);
    return true;
  }

  Collector rx_;
  uint16_t port_ = 0;
  std::string sysfs_path_;
};

TEST_F(ReceiveTest, SocketPathDeliversEveryRecordInOrder) {
  ASSERT_EQ(init_socket(port_), 0);
  EXPECT_EQ(qdv_sim().rx_mode, VORN_CSI_RX_MODE_SOCKET) << "the driver was told the mode";
  EXPECT_EQ(qdv_sim().port, port_);
  EXPECT_EQ(_vorn_csi_data_state().thread_state.load(), VORN_CSI_RX_RUNNING);

  const auto records = synth_records(300);
  deliver(records, microseconds(1000));
  ASSERT_TRUE(rx_.wait_for(300));
  EXPECT_EQ(rx_.id_list(), id_range(1, 300));
  EXPECT_EQ(rx_.lengths.front(), records.front().size());

  int32_t waited = 0;
  captured([&] { waited = vorn_csi_data_deinit(); });
  EXPECT_GE(waited, 10);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(waited % 10, 0);
  EXPECT_EQ(qdv_sim().rx_mode, 0u) << "delivery switched off again";
  EXPECT_TRUE(udp_port_free(port_)) << "socket closed";
  EXPECT_TRUE(parser_released());
}

TEST_F(ReceiveTest, CopyFeedDeliversToo) {
  _vorn_csi_data_set_copy_feed(true);
  ASSERT_EQ(init_socket(port_), 0);
  deliver(synth_records(50, 7), microseconds(500));
  ASSERT_TRUE(rx_.wait_for(50));
  EXPECT_EQ(rx_.id_list(), id_range(7, 50));
}

TEST_F(ReceiveTest, PortZeroBindsTheDefaultPortAndTellsTheDriverZero) {
  if (!udp_port_free(VORN_CSI_DEFAULT_PORT)) GTEST_SKIP() << "port 9999 is taken on this machine";
  ASSERT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SOCKET, nullptr, nullptr, 0, Collector::callback, &rx_), 0);
  EXPECT_EQ(qdv_sim().port, 0);
  EXPECT_EQ(qdv_sim().addr, 0u);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(_vorn_csi_data_state().socket_fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(ntohs(local.sin_port), VORN_CSI_DEFAULT_PORT);
  deliver(synth_records(3), microseconds(0));
  ASSERT_TRUE(rx_.wait_for(3));
}

TEST_F(ReceiveTest, SysfsPathDeliversEveryRecordInOrder) {
  ASSERT_EQ(qdv_sim_set_sysfs_file(sysfs_path_), 0);
  ASSERT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, sysfs_path_.c_str(), nullptr, 0, Collector::callback, &rx_), 0);
  EXPECT_EQ(qdv_sim().rx_mode, VORN_CSI_RX_MODE_SYSFS);
  deliver(synth_records(120, 40), microseconds(200));
  ASSERT_TRUE(rx_.wait_for(120));
  EXPECT_EQ(rx_.id_list(), id_range(40, 120));
  EXPECT_EQ(qdv_sim_sysfs_pending(), 0u);
}

TEST_F(ReceiveTest, InitWhileRunningIsRefusedAndLeavesThePathAlone) {
  ASSERT_EQ(init_socket(port_), 0);
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_ + 1), -1); });
  EXPECT_EQ(out, "***Error, already initialized!\n");
  deliver(synth_records(5), microseconds(0));
  ASSERT_TRUE(rx_.wait_for(5));
}

TEST_F(ReceiveTest, SourceOpenFailureUnwindsTheParser) {
  std::string out = captured([&] {
    EXPECT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, nullptr, nullptr, 0, Collector::callback, &rx_), -4);
  });
  EXPECT_TRUE(has_line(out, "***Error, fail to open sysfile!"));
  const std::vector<std::string> candidates{"/sys/wifi_pcie/csi",      "/sys/wifi_sdio/csi", "/sys/wifi_pcie/csi_pcie",
                                            "/sys/wifi_sdio/csi_sdio", "/sys/wifi/csi_sdio", "/sys/wifi/csi_pcie",
                                            "/sys/wifi/csi",           "/sys/csi"};
  EXPECT_EQ(qdv_sim_sys_opens(), candidates) << "all eight driver files are tried, in order";
  EXPECT_TRUE(has_line(out, "***Error, fail to open sysfs file with filename=''"));
  EXPECT_TRUE(parser_released());

  out = captured([&] { EXPECT_EQ(vorn_csi_data_init(7, nullptr, nullptr, 0, Collector::callback, &rx_), -4); });
  EXPECT_TRUE(has_line(out, "*Warning, unknow RX mode 7"));
  EXPECT_TRUE(parser_released());
  EXPECT_TRUE(qdv_sim_requests("csi_config").empty()) << "the driver is not told a mode before the path runs";
}

TEST_F(ReceiveTest, DirectoryIsNoSysfsSource) {
  const std::string dir = testing::TempDir();
  const std::string out = captured([&] {
    EXPECT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, dir.c_str(), nullptr, 0, Collector::callback, &rx_), -4);
  });
  EXPECT_TRUE(has_line(out, "***Error, fail to open sysfs file with filename='" + dir + "'"));
  EXPECT_TRUE(parser_released());
}

TEST_F(ReceiveTest, ParserInitFailureIsStepTwo) {
  ASSERT_EQ(vorn_csi_parser_init(nullptr, nullptr, 0), 0);
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_), -2); });
  EXPECT_TRUE(has_line(out, "***Error, init parser module failed, ret=-1!"));
  EXPECT_TRUE(udp_port_free(port_));
  captured([] { vorn_csi_parser_deinit(nullptr); });
}

int refuse_thread(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(ReceiveTest, ThreadCreationFailureClosesTheSourceAndReleasesTheParser) {
  _vorn_csi_data_set_thread_start(refuse_thread);
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_), -5); });
  EXPECT_TRUE(has_line(out, "***Error, fail to create thread!"));
  EXPECT_TRUE(udp_port_free(port_));
  EXPECT_TRUE(parser_released());
  EXPECT_EQ(_vorn_csi_data_state().initialized, 0u);
}

// A thread that never reports in: it only waits to be cancelled.
void* silent_thread(void*) {
  for (;;) pause();
  return nullptr;
}
int start_silent_thread(pthread_t* t, void* (*)(void*), void* arg) { return pthread_create(t, nullptr, silent_thread, arg); }

TEST_F(ReceiveTest, ThreadThatNeverStartsIsCancelledAfterTheStartWait) {
  _vorn_csi_data_set_thread_start(start_silent_thread);
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_), -6); });
  EXPECT_TRUE(has_line(out, "***Error, start RX thread failed!"));
  EXPECT_FALSE(_vorn_csi_data_state().has_thread);
  EXPECT_TRUE(udp_port_free(port_));
  EXPECT_TRUE(parser_released());
}

void* no_memory(size_t) { return nullptr; }

TEST_F(ReceiveTest, DeinitAfterTheThreadEndedByItselfWaitsTheFullStop) {
  _vorn_csi_data_set_copy_feed(true);
  _vorn_csi_data_set_allocator(no_memory);
  std::string out = captured([&] { ASSERT_EQ(init_socket(port_), 0); });
  EXPECT_TRUE(has_line(out, "***Error, no memory for reading!"));
  int32_t waited = 0;
  out = captured([&] { waited = vorn_csi_data_deinit(); });
  EXPECT_EQ(waited, 3000);
  EXPECT_TRUE(has_line(out, "***Error, fail to stop the thread!"));
  EXPECT_FALSE(_vorn_csi_data_state().has_thread);
  const std::string again = captured([&] { EXPECT_EQ(vorn_csi_data_deinit(), -1); });
  EXPECT_EQ(again, "***Error, not initialized!\n");
}

TEST_F(ReceiveTest, BufferDrainsAfterARecordThatNeverCompletes) {
  ASSERT_EQ(init_socket(port_), 0);
  // A header announcing 65532 data bytes with nothing behind it: the parser
  // holds it and takes the following datagrams as its data, then resynchronises.
  vorn_csi_header h = vorn_csi_header_load(synth_records(1).front().data());
  h.data_bytes = 65532;
  h.global_id = 1000;
  std::vector<uint8_t> fragment(80);
  vorn_csi_header_store(fragment.data(), h);
  const auto records = synth_records(400, 1);
  captured([&] {
    ASSERT_EQ(qdv_sim_deliver(fragment.data(), fragment.size()), 0);
    deliver(records, microseconds(300));
    // The last records come through in order once the stream is framed again.
    ASSERT_TRUE(rx_.wait_for(100));
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
    while ((rx_.id_list().empty() || rx_.id_list().back() != 400) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  const auto ids = rx_.id_list();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 1000u) << "the held record is delivered once complete";
  ASSERT_GE(ids.size(), 100u);
  EXPECT_EQ(std::vector<uint32_t>(ids.end() - 100, ids.end()), id_range(301, 100));
}

TEST(ReceiveSources, ReadAndCloseGuards) {
  uint8_t buf[128];
  std::string out = captured([&] {
    EXPECT_EQ(vorn_csi_data_socket_read(3, buf, 128), -1);
    EXPECT_EQ(vorn_csi_data_sysfs_read(-1, buf, 128), -1);
    EXPECT_EQ(vorn_csi_data_sysfs_close(3), -1);
    EXPECT_EQ(vorn_csi_data_socket_close(3), -1);
  });
  EXPECT_EQ(out,
            "*Error, not initialized!\n***Error, invalid file\n*Error, sysfs not opened!\n*Error, socket not opened!\n");

  const uint16_t port = free_udp_port();
  const int32_t fd = vorn_csi_data_socket_open(nullptr, port);
  ASSERT_GE(fd, 0);
  out = captured([&] {
    EXPECT_EQ(vorn_csi_data_socket_open(nullptr, port), fd);
    EXPECT_EQ(vorn_csi_data_socket_read(fd + 100, buf, 128), -2);
    EXPECT_EQ(vorn_csi_data_socket_read(fd, buf, 128), 0) << "the 10 ms timeout reads as no data";
    EXPECT_EQ(vorn_csi_data_socket_close(-1), 0);
  });
  char mismatch[96];
  std::snprintf(mismatch, sizeof mismatch, "***Error, pSocket=0x0x%x mismatch with global one 0x0x%x!\n", fd + 100, fd);
  EXPECT_EQ(out, std::string("*Error, already open!\n") + mismatch + "*Warning, invalid pSocket=-1, and use global one!\n");

  // A sysfs read with 80 bytes of room or less reads nothing.
  char path[] = "/tmp/qdv_sysfs_XXXXXX";
  const int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  ASSERT_EQ(write(tmp, buf, 100), 100);
  close(tmp);
  const int32_t sfd = vorn_csi_data_sysfs_open(path);
  ASSERT_GE(sfd, 0);
  EXPECT_EQ(vorn_csi_data_sysfs_read(sfd, buf, 80), 0);
  EXPECT_EQ(vorn_csi_data_sysfs_read(sfd, buf, 81), 81);
  out = captured([&] { EXPECT_EQ(vorn_csi_data_sysfs_close(sfd + 1), 0); });
  EXPECT_EQ(out, "*Warning, pSysfs=" + std::to_string(sfd + 1) + " mismatch, force to use global one " +
                     std::to_string(sfd) + "!\n");
  std::remove(path);
}

}  // namespace
