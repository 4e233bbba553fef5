// Receive paths with the simulated driver delivering records: UDP and sysfs,
// start failures and their unwinding, stop timing.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "capture_test_util.h"
#include "rx_fixture.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_capture_internal.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Each test gets a free UDP port and a sysfs file path unique to the process. TearDown stops any
// path still running, discarding its output, then restores every hook to its default, resets the
// simulator and deletes the file.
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
    _vorn_csi_data_set_start_polls(0);
    _vorn_csi_data_set_batch(true);
    _vorn_csi_data_set_socket_buffer(0, true);
    qdv_sim_reset();
    std::remove(sysfs_path_.c_str());
  }
  int32_t init_socket(uint16_t port) {
    // Socket mode on loopback. Collector::callback appends each record to rx_.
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
    // ParserInitFailureIsStepTwo shows that a second parser init fails while one is held. A
    // successful init here therefore means the receive path let go of it. The init is undone at
    // once so the parser stays free.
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

  // synth_records(n, first) makes ids first..first+n-1, with first defaulting to 1, and
  // id_range(first, n) lists the same ids.
  const auto records = synth_records(300);
  deliver(records, microseconds(1000));
  ASSERT_TRUE(rx_.wait_for(300));
  EXPECT_EQ(rx_.id_list(), id_range(1, 300));
  EXPECT_EQ(rx_.lengths.front(), records.front().size());
  // A burst queues up and is taken several datagrams per receive call.
  deliver(synth_records(300, 301), microseconds(0));
  ASSERT_TRUE(rx_.wait_for(600));
  EXPECT_EQ(rx_.id_list(), id_range(1, 600));
  EXPECT_EQ(vorn_csi_data_counters_get().reads, 600u) << "one count per datagram";

  int32_t waited = 0;
  // deinit returns how long it waited in milliseconds. The checks bound this between 10 and 3000
  // and require a multiple of 10; 3000 is the full wait seen when the thread is already gone.
  captured([&] { waited = vorn_csi_data_deinit(); });
  EXPECT_GE(waited, 10);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(waited % 10, 0);
  EXPECT_EQ(qdv_sim().rx_mode, 0u) << "delivery switched off again";
  EXPECT_TRUE(udp_port_free(port_)) << "socket closed";
  EXPECT_TRUE(parser_released());
}

// The copying feed must hand over the same records as the zero-copy one: ids 7..56.
TEST_F(ReceiveTest, CopyFeedDeliversToo) {
  _vorn_csi_data_set_copy_feed(true);
  ASSERT_EQ(init_socket(port_), 0);
  deliver(synth_records(50, 7), microseconds(500));
  ASSERT_TRUE(rx_.wait_for(50));
  EXPECT_EQ(rx_.id_list(), id_range(7, 50));
}

// Port 0 binds VORN_CSI_DEFAULT_PORT locally, but the driver is given port 0 and address 0. The
// test skips when that port is busy.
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

// The file hands records out in pieces cut anywhere (seeded), or whole (seed 0).
TEST_F(ReceiveTest, SysfsPathDeliversEveryRecordInOrderWhateverTheReadsCut) {
  // Seeds 1, 2 and 99 cut reads at arbitrary points, while seed 0 hands over whole records. Each
  // round has its own Collector, file and init/deinit pair.
  for (const uint32_t seed : {1u, 2u, 99u, 0u}) {
    SCOPED_TRACE("split seed " + std::to_string(seed));
    Collector rx;
    qdv_sim_set_sysfs_split(seed);
    ASSERT_EQ(qdv_sim_set_sysfs_file(sysfs_path_), 0);
    ASSERT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, sysfs_path_.c_str(), nullptr, 0, Collector::callback, &rx), 0);
    EXPECT_EQ(qdv_sim().rx_mode, VORN_CSI_RX_MODE_SYSFS);
    deliver(synth_records(120, 40), microseconds(200));
    ASSERT_TRUE(rx.wait_for(120));
    EXPECT_EQ(rx.id_list(), id_range(40, 120));
    EXPECT_EQ(qdv_sim_sysfs_pending_bytes(), 0u);
    EXPECT_EQ(vorn_csi_data_counters_get().cut_records, 0u) << "a file is a stream: pieces join up";
    captured([] { vorn_csi_data_deinit(); });
  }
}

TEST_F(ReceiveTest, InitWhileRunningIsRefusedAndLeavesThePathAlone) {
  ASSERT_EQ(init_socket(port_), 0);
  // The second init, on port_+1, is refused with exactly one line. The records that follow prove
  // the first path still runs.
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_ + 1), -1); });
  EXPECT_EQ(out, "***Error, already initialized!\n");
  deliver(synth_records(5), microseconds(0));
  ASSERT_TRUE(rx_.wait_for(5));
}

TEST_F(ReceiveTest, SourceOpenFailureUnwindsTheParser) {
  // With no file name, all eight candidate files are tried in order before init returns -4.
  std::string out = captured([&] {
    EXPECT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, nullptr, nullptr, 0, Collector::callback, &rx_), -4);
  });
  EXPECT_TRUE(has_line(out, "***Error, fail to open sysfile!"));
  const std::vector<std::string> candidates{
      "/sys/wifi_pcie/csi", "/sys/wifi_sdio/csi", "/sys/wifi_pcie/csi_pcie", "/sys/wifi_sdio/csi_sdio",
      "/sys/wifi/csi_sdio", "/sys/wifi/csi_pcie", "/sys/wifi/csi",           "/sys/csi"};
  EXPECT_EQ(qdv_sim_sys_opens(), candidates) << "all eight driver files are tried, in order";
  EXPECT_TRUE(has_line(out, "***Error, fail to open sysfs file with filename=''"));
  EXPECT_TRUE(parser_released());

  // Mode 7 is unknown and also returns -4. No csi_config request is sent, so the driver hears a
  // mode only once a source is open.
  out = captured([&] { EXPECT_EQ(vorn_csi_data_init(7, nullptr, nullptr, 0, Collector::callback, &rx_), -4); });
  EXPECT_TRUE(has_line(out, "*Warning, unknow RX mode 7"));
  EXPECT_TRUE(parser_released());
  EXPECT_TRUE(qdv_sim_requests("csi_config").empty()) << "the driver is not told a mode before the path runs";
}

TEST_F(ReceiveTest, DirectoryIsNoSysfsSource) {
  const std::string dir = testing::TempDir();
  // A directory can be opened, yet init still reports it as a failed open and returns -4.
  const std::string out = captured([&] {
    EXPECT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, dir.c_str(), nullptr, 0, Collector::callback, &rx_), -4);
  });
  EXPECT_TRUE(has_line(out, "***Error, fail to open sysfs file with filename='" + dir + "'"));
  EXPECT_TRUE(parser_released());
}

TEST_F(ReceiveTest, ParserInitFailureIsStepTwo) {
  // The parser is taken first, so init fails at its second step with -2 and keeps no socket. The
  // test releases the parser itself.
  ASSERT_EQ(vorn_csi_parser_init(nullptr, nullptr, 0), 0);
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_), -2); });
  EXPECT_TRUE(has_line(out, "***Error, init parser module failed, ret=-1!"));
  EXPECT_TRUE(udp_port_free(port_));
  captured([] { vorn_csi_parser_deinit(nullptr); });
}

// Reports EAGAIN without creating a thread. Init must then return -5 and undo the socket, the
// parser and the initialized flag.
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
  // The loop never ends, so the thread never reports running; only cancellation stops it.
  for (;;) pause();
  return nullptr;
}
int start_silent_thread(pthread_t* t, void* (*)(void*), void* arg) {
  return pthread_create(t, nullptr, silent_thread, arg);
}

TEST_F(ReceiveTest, ThreadThatNeverStartsIsCancelledAfterTheStartWait) {
  _vorn_csi_data_set_thread_start(start_silent_thread);
  // With a start wait of 5 polls, init gives up, cancels the thread and returns -6, and has_thread
  // ends false.
  _vorn_csi_data_set_start_polls(5);
  const std::string out = captured([&] { EXPECT_EQ(init_socket(port_), -6); });
  EXPECT_TRUE(has_line(out, "***Error, start RX thread failed!"));
  EXPECT_FALSE(_vorn_csi_data_state().has_thread);
  EXPECT_TRUE(udp_port_free(port_));
  EXPECT_TRUE(parser_released());
}

// Every allocation fails. With the copy feed on, this makes the receive thread print "no memory
// for reading" and end on its own.
void* no_memory(size_t) { return nullptr; }

// Runs the receive thread through a trampoline that says when it has returned,
// so a test can act only once the thread has ended by itself.
struct ThreadEnd {
  void* (*fn)(void*) = nullptr;
  void* arg = nullptr;
  std::atomic<bool> ended{false};
};
ThreadEnd g_thread_end;

void* run_and_mark_end(void*) {
  void* result = g_thread_end.fn(g_thread_end.arg);
  g_thread_end.ended.store(true);
  return result;
}
int start_marked_thread(pthread_t* t, void* (*fn)(void*), void* arg) {
  // fn and arg are stored and ended is cleared before pthread_create, so the new thread finds them
  // set.
  g_thread_end.fn = fn;
  g_thread_end.arg = arg;
  g_thread_end.ended.store(false);
  return pthread_create(t, nullptr, run_and_mark_end, nullptr);
}

// Once the thread has ended by itself, deinit cannot see it stop. It waits the full 3000 ms and
// reports failure, yet still clears has_thread and the initialized state, so a second deinit gets
// -1.
TEST_F(ReceiveTest, DeinitAfterTheThreadEndedByItselfWaitsTheFullStop) {
  _vorn_csi_data_set_copy_feed(true);
  _vorn_csi_data_set_allocator(no_memory);
  _vorn_csi_data_set_thread_start(start_marked_thread);
  int32_t waited = 0;
  const std::string out = captured([&] {
    ASSERT_EQ(init_socket(port_), 0);
    while (!g_thread_end.ended.load()) std::this_thread::sleep_for(milliseconds(1));
    waited = vorn_csi_data_deinit();
  });
  EXPECT_EQ(waited, 3000);
  EXPECT_TRUE(has_line(out, "***Error, no memory for reading!"));
  EXPECT_TRUE(has_line(out, "***Error, fail to stop the thread!"));
  EXPECT_FALSE(_vorn_csi_data_state().has_thread);
  const std::string again = captured([&] { EXPECT_EQ(vorn_csi_data_deinit(), -1); });
  EXPECT_EQ(again, "***Error, not initialized!\n");
}

// What the simulated file hands out: pieces ending inside records when
// seeded, everything that fits with seed 0.
TEST_F(ReceiveTest, SimulatedSysfsFileCutsReadsInsideRecords) {
  const auto records = synth_records(3, 1);
  const size_t total = 3 * records[0].size();
  for (const uint32_t seed : {1u, 5u, 0u}) {
    SCOPED_TRACE("split seed " + std::to_string(seed));
    qdv_sim_set_sysfs_split(seed);
    ASSERT_EQ(qdv_sim_set_sysfs_file(sysfs_path_), 0);
    // Setting the mode directly makes the simulator write records to the file without a receive
    // path running.
    qdv_sim().rx_mode = VORN_CSI_RX_MODE_SYSFS;
    for (const auto& r : records) ASSERT_EQ(qdv_sim_deliver(r.data(), r.size()), 0);
    const int fd = open(sysfs_path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The buffer has 100 bytes spare, so with seed 0 a single read takes everything, giving one
    // cut equal to total.
    std::vector<uint8_t> got(total + 100);
    std::vector<size_t> cuts;
    size_t done = 0;
    // cuts holds the running offset after each read. With a seed, at least one offset must fall
    // inside a record, i.e. not be a multiple of the record size.
    for (ssize_t n = 0; (n = read(fd, got.data() + done, got.size() - done)) > 0;)
      cuts.push_back(done += static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(done, total);
    if (seed == 0) {
      EXPECT_EQ(cuts, std::vector<size_t>{total});
    } else {
      EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [&](size_t c) { return c % records[0].size() != 0; }));
    }
    got.resize(done);
    // Only the first record's bytes are compared against the front of the data read.
    EXPECT_TRUE(std::equal(records[0].begin(), records[0].end(), got.begin())) << "bytes in order";
  }
}

// A header announcing 65532 data bytes with nothing behind it.
std::vector<uint8_t> forged_header(uint32_t global_id) {
  // A real header with data_bytes raised to 65532 and the given id, stored into 80 bytes, which is
  // all that gets sent.
  vorn_csi_header h = vorn_csi_header_load(synth_records(1).front().data());
  h.data_bytes = 65532;
  h.global_id = global_id;
  std::vector<uint8_t> bytes(80);
  vorn_csi_header_store(bytes.data(), h);
  return bytes;
}

// Sends one datagram to 127.0.0.1:port from a socket of its own, as any
// local process can.
void send_forged(uint16_t port, const std::vector<uint8_t>& bytes, const char* to = "127.0.0.1") {
  // Sends from a socket separate from the library's own, addressed to `to` on the given port.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, to, &a.sin_addr);
  EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// In a file the bytes that follow complete a record, so one that never
// completes is filled up by them and the stream resynchronises.
TEST_F(ReceiveTest, SysfsBufferDrainsAfterARecordThatNeverCompletes) {
  ASSERT_EQ(qdv_sim_set_sysfs_file(sysfs_path_), 0);
  ASSERT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SYSFS, sysfs_path_.c_str(), nullptr, 0, Collector::callback, &rx_), 0);
  // The fragment with id 1000 goes first. The genuine records that follow fill it up and it is
  // delivered, so the records swallowed into it are lost. The stream must then be back in step,
  // ending with ids 301..400 in order.
  const std::vector<uint8_t> fragment = forged_header(1000);
  const auto records = synth_records(400, 1);
  captured([&] {
    ASSERT_EQ(qdv_sim_deliver(fragment.data(), fragment.size()), 0);
    deliver(records, microseconds(100));
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    // Waits up to 10 s for id 400, without failing here when it never comes; the checks below
    // decide.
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

// A datagram carries whole records: forged datagrams whose header promises
// more than they hold cost nothing but themselves, in every feed.
TEST_F(ReceiveTest, ForgedDatagramsInterleavedWithGenuineOnesKeepEveryGenuineRecord) {
  struct Feed {
    const char* name;
    bool copy;
    bool batch;
  };
  // Batched zero-copy, one-datagram-per-read zero-copy, and the copying feed.
  for (const Feed feed : {Feed{"zero-copy, batched", false, true}, Feed{"zero-copy, one per read", false, false},
                          Feed{"copy feed", true, true}}) {
    SCOPED_TRACE(feed.name);
    _vorn_csi_data_set_copy_feed(feed.copy);
    _vorn_csi_data_set_batch(feed.batch);
    Collector rx;
    ASSERT_EQ(vorn_csi_data_init(VORN_CSI_RX_MODE_SOCKET, nullptr, "127.0.0.1", port_, Collector::callback, &rx), 0);
    const auto records = synth_records(200, 1);
    std::vector<uint8_t> half = records[0];
    half.resize(half.size() / 2);
    const std::string out = captured([&] {
      for (size_t i = 0; i < records.size(); ++i) {
        // Forged headers go out at i = 0, 10, …, 190, which is 20 of them. Half records go out at
        // i = 0, 50, 100 and 150, which is 4. Together they make the 24 cut records expected.
        if (i % 10 == 0) send_forged(port_, forged_header(5000 + static_cast<uint32_t>(i)));
        if (i % 50 == 0) send_forged(port_, half);
        ASSERT_EQ(qdv_sim_deliver(records[i].data(), records[i].size()), 0);
        std::this_thread::sleep_for(microseconds(200));
      }
      ASSERT_TRUE(rx.wait_for(200));
      // The extra wait gives any datagram still queued time to be handled before the ids and
      // counters are compared.
      std::this_thread::sleep_for(milliseconds(50));
    });
    EXPECT_EQ(rx.id_list(), id_range(1, 200)) << "every genuine record, nothing forged";
    EXPECT_EQ(vorn_csi_data_counters_get().cut_records, 24u) << "20 forged headers and 4 halves";
    EXPECT_TRUE(has_line(out, "*Warning, datagram ended inside a record, 80 bytes dropped"));
    captured([] { vorn_csi_data_deinit(); });
  }
}

// The socket receives on the address the driver is told to send to.
TEST_F(ReceiveTest, SocketBindsTheConfiguredAddress) {
  ASSERT_EQ(init_socket(port_), 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(_vorn_csi_data_state().socket_fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  const auto records = synth_records(3, 1);
  send_forged(port_, records[0], "127.0.0.2");
  ASSERT_EQ(qdv_sim_deliver(records[1].data(), records[1].size()), 0);
  ASSERT_TRUE(rx_.wait_for(1));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(rx_.id_list(), std::vector<uint32_t>{2}) << "a datagram to another local address does not arrive";
}

int rmem_max() {
  // Reads the kernel's receive-buffer limit from procfs, returning 0 when it cannot be read.
  FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r");
  int v = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%d", &v) != 1) v = 0;
    std::fclose(f);
  }
  return v;
}

// The granted buffer is read back; a short one is reported once with the
// setting to change, and a privileged caller gets the size it asked for.
TEST_F(ReceiveTest, ReceiveBufferIsReadBackAndAShortOneIsReported) {
  const int limit = rmem_max();
  ASSERT_GT(limit, 0);
  // Twice the limit is requested without forcing. The buffer read back equals the limit, and the
  // warning names the sysctl value to set. A second init must not repeat the warning.
  const int want = limit * 2;
  _vorn_csi_data_set_socket_buffer(want, false);
  std::string out = captured([&] { ASSERT_EQ(init_socket(port_), 0); });
  EXPECT_EQ(vorn_csi_data_counters_get().socket_buffer, limit);
  const std::string line = "*Warning, UDP receive buffer is " + std::to_string(limit) + " bytes, " +
                           std::to_string(want) +
                           " asked for: bursts of records will be lost; raise the limit with 'sysctl -w "
                           "net.core.rmem_max=" +
                           std::to_string(want) + "' or run as root";
  EXPECT_TRUE(has_line(out, line)) << out;
  out = captured([] { vorn_csi_data_deinit(); });
  out = captured([&] { ASSERT_EQ(init_socket(port_), 0); });
  EXPECT_EQ(out.find("UDP receive buffer"), std::string::npos) << "said once";
  captured([] { vorn_csi_data_deinit(); });

  if (geteuid() != 0) GTEST_SKIP() << "forcing the buffer needs root";
  // Forcing succeeds only for root. It yields the full size asked for and no warning.
  _vorn_csi_data_set_socket_buffer(want, true);
  out = captured([&] { ASSERT_EQ(init_socket(port_), 0); });
  EXPECT_EQ(vorn_csi_data_counters_get().socket_buffer, want);
  EXPECT_EQ(out.find("UDP receive buffer"), std::string::npos);
}

TEST(ReceiveSources, ReadAndCloseGuards) {
  uint8_t buf[128];
  std::string out = captured([&] {
    // Before anything is opened, each call returns -1 with its own one-line message, in the order
    // checked below.
    EXPECT_EQ(vorn_csi_data_socket_read(3, buf, 128), -1);
    EXPECT_EQ(vorn_csi_data_sysfs_read(-1, buf, 128), -1);
    EXPECT_EQ(vorn_csi_data_sysfs_close(3), -1);
    EXPECT_EQ(vorn_csi_data_socket_close(3), -1);
  });
  EXPECT_EQ(
      out, "*Error, not initialized!\n***Error, invalid file\n*Error, sysfs not opened!\n*Error, socket not opened!\n");

  const uint16_t port = free_udp_port();
  // Opening a second time returns the existing descriptor with an "already open" message. A read
  // on a different descriptor returns -2. A close with -1 falls back to the open socket and
  // returns 0.
  const int32_t fd = vorn_csi_data_socket_open(nullptr, port);
  ASSERT_GE(fd, 0);
  out = captured([&] {
    EXPECT_EQ(vorn_csi_data_socket_open(nullptr, port), fd);
    EXPECT_EQ(vorn_csi_data_socket_read(fd + 100, buf, 128), -2);
    EXPECT_EQ(vorn_csi_data_socket_read(fd, buf, 128), 0) << "the 10 ms timeout reads as no data";
    EXPECT_EQ(vorn_csi_data_socket_close(-1), 0);
  });
  char mismatch[96];
  // Builds the expected mismatch line in the library's own print format.
  std::snprintf(mismatch, sizeof mismatch, "***Error, pSocket=0x0x%x mismatch with global one 0x0x%x!\n", fd + 100, fd);
  EXPECT_EQ(out,
            std::string("*Error, already open!\n") + mismatch + "*Warning, invalid pSocket=-1, and use global one!\n");

  // A sysfs read with 80 bytes of room or less reads nothing.
  char path[] = "/tmp/qdv_sysfs_XXXXXX";
  // A 100-byte file. A read with room for 80 bytes gets 0, and one with room for 81 gets 81.
  const int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  ASSERT_EQ(write(tmp, buf, 100), 100);
  close(tmp);
  const int32_t sfd = vorn_csi_data_sysfs_open(path);
  ASSERT_GE(sfd, 0);
  EXPECT_EQ(vorn_csi_data_sysfs_read(sfd, buf, 80), 0);
  EXPECT_EQ(vorn_csi_data_sysfs_read(sfd, buf, 81), 81);
  // Closing with the wrong descriptor warns, then closes the open one and returns 0.
  out = captured([&] { EXPECT_EQ(vorn_csi_data_sysfs_close(sfd + 1), 0); });
  EXPECT_EQ(out, "*Warning, pSysfs=" + std::to_string(sfd + 1) + " mismatch, force to use global one " +
                     std::to_string(sfd) + "!\n");
  std::remove(path);
}

}  // namespace
