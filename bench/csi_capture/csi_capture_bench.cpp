// Receive-path benchmark: the simulated driver sends 1,100-byte CSI records
// as UDP datagrams on loopback at a fixed rate; the receive thread frames them
// in the parser buffer (zero copy) and hands them to a counting callback.
// Prints, per offered rate, the delivered rate and the loss; then the same at
// full speed with the copy feed for comparison.
//
// Usage: csi_capture_bench [records_per_step]   (default 50000)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "csi_synth/synth.h"
#include "qdv/sim.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_capture_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kSubcarriers = 255;  // 80 + 4 * 255 = 1100 bytes
constexpr size_t kOffGlobalId = 8;

std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_bytes{0};

int32_t count_record(void*, uint8_t*, uint32_t length) {
  g_received.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(length, std::memory_order_relaxed);
  return 0;
}

std::vector<uint8_t> make_record() {
  csi_synth::CaptureConfig cfg;
  csi_synth::StationConfig st = csi_synth::make_station(0);
  st.subcarriers = kSubcarriers;
  cfg.stations = {st};
  cfg.records = 1;
  std::vector<uint8_t> bytes;
  csi_synth::append_capture(bytes, cfg);
  return bytes;
}

struct Result {
  double offered;    // records/s asked for (0: as fast as possible)
  double sent_rate;  // records/s actually sent
  double rx_rate;    // records/s delivered to the callback over the send time
  uint64_t sent;
  uint64_t received;
};

// Sends `n` records paced at `rate` per second (0: unpaced), then waits for stragglers.
Result run_step(std::vector<uint8_t> record, uint64_t n, double rate, uint32_t& next_id) {
  g_received.store(0);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < n; ++i) {
    if (rate > 0) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate));
      while (Clock::now() < due) {
        if (due - Clock::now() > std::chrono::microseconds(200)) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    const uint32_t id = next_id++;
    std::memcpy(record.data() + kOffGlobalId, &id, sizeof id);
    qdv_sim_deliver(record.data(), record.size());
  }
  const auto sent_end = Clock::now();
  const double send_s = std::chrono::duration<double>(sent_end - start).count();
  // Stragglers: wait until nothing more arrives for 100 ms (at most 2 s).
  uint64_t last = g_received.load();
  for (int idle = 0, waited = 0; idle < 10 && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t now = g_received.load();
    idle = now == last ? idle + 1 : 0;
    last = now;
  }
  const uint64_t got = g_received.load();
  return {rate, n / send_s, got / send_s, n, got};
}

void print_result(const char* feed, const Result& r) {
  char offered[32];
  if (r.offered > 0) {
    std::snprintf(offered, sizeof offered, "%.0f", r.offered);
  } else {
    std::snprintf(offered, sizeof offered, "max");
  }
  std::fprintf(stderr, "%-9s %10s %12.0f %12.0f %10llu %10llu %8.3f%%\n", feed, offered, r.sent_rate, r.rx_rate,
               static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
               r.sent ? 100.0 * static_cast<double>(r.sent - r.received) / static_cast<double>(r.sent) : 0.0);
}

int run_feed(bool copy, const std::vector<double>& rates, uint64_t n, uint32_t& next_id) {
  _vorn_csi_data_set_copy_feed(copy);
  const uint16_t port = static_cast<uint16_t>(30000 + getpid() % 20000);
  if (vorn_csi_data_init(VORN_CSI_RX_MODE_SOCKET, nullptr, "127.0.0.1", port, count_record, nullptr) != 0) {
    std::fprintf(stderr, "receive path did not start\n");
    return 1;
  }
  const std::vector<uint8_t> record = make_record();
  std::vector<Result> results;
  for (double rate : rates) results.push_back(run_step(record, n, rate, next_id));
  vorn_csi_data_deinit();
  for (const Result& r : results) print_result(copy ? "copy" : "zero-copy", r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
  // The library's own lines (statistics, warnings) go to stdout; the figures to stderr.
  qdv_sim_reset();
  vorn_qdv_set_interface("wlan0");
  std::fprintf(stderr, "CSI UDP receive path, %u-byte records, %llu records per step\n",
               80u + 4u * kSubcarriers, static_cast<unsigned long long>(n));
  std::fprintf(stderr, "%-9s %10s %12s %12s %10s %10s %9s\n", "feed", "offered/s", "sent/s", "delivered/s", "sent",
               "received", "loss");
  uint32_t next_id = 1;
  if (run_feed(false, {10000, 20000, 50000, 0}, n, next_id) != 0) return 1;
  if (run_feed(true, {0}, n, next_id) != 0) return 1;
  return 0;
}
