// Live view cost benchmark: the capture benchmark's stock-buffer run at
// 50,000 records/s (1,100-byte records as UDP datagrams from the simulated
// driver over loopback, received by the library's receive thread), once
// without the live view and once with it serving one browser view, the two
// interleaved within each repetition (their order alternating). Per side it
// reports the records lost and, for the view side, the CPU time of the view's
// own threads (view thread, HTTP listener and workers) per second of capture.
// Without the view nothing of it runs; before each view step it is started
// again and the browser reconnects.
//
// Usage: csi_view_bench [repetitions] [seconds_per_step]   (default 5, 2)
// Prints "csi_view_bench: serving on URL" on standard error and waits up to
// 60 s for a browser to (re)connect before each view step (view_bench.py opens
// one in headless Chromium). The library's own lines go to standard output.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "csi_synth/synth.h"
#include "live_view.h"
#include "qdv/sim.h"
#include "vorn/csi_capture_internal.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/web.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kSubcarriers = 255;  // 80 + 4 * 255 = 1100 bytes, as in the capture benchmark
constexpr size_t kOffGlobalId = 8;
constexpr size_t kOffRxTime = 16;
constexpr int kStockBuffer = 212992;
constexpr double kRate = 50000;
constexpr std::chrono::seconds kViewerWait{60};

std::atomic<bool> g_view_on{false};
std::atomic<uint64_t> g_received{0};
std::atomic<uint32_t> g_highest{0};
std::atomic<uint64_t> g_duplicates{0};

int32_t on_record(void*, uint8_t* record, uint32_t length) {
  uint32_t id = 0;
  std::memcpy(&id, record + kOffGlobalId, sizeof id);
  g_received.fetch_add(1, std::memory_order_relaxed);
  if (id <= g_highest.load(std::memory_order_relaxed))
    g_duplicates.fetch_add(1, std::memory_order_relaxed);
  else
    g_highest.store(id, std::memory_order_relaxed);
  if (g_view_on.load(std::memory_order_relaxed)) vorn_live_view_offer(record, length);
  return 0;
}

std::vector<uint8_t> make_record() { return vorn::bench::one_record(kSubcarriers); }

std::set<int> thread_ids() {
  std::set<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    closedir(dir);
  }
  return ids;
}

// utime + stime of the given threads, in seconds.
double cpu_seconds(const std::set<int>& ids) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const int id : ids) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", id);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    const char* rest = std::strrchr(line, ')');  // the name may hold spaces
    unsigned long utime = 0, stime = 0;
    if (rest != nullptr &&
        std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
      total += static_cast<double>(utime + stime) / tick;
  }
  return total;
}

struct Step {
  uint64_t sent = 0, lost = 0, duplicates = 0;
  double seconds = 0, view_cpu = 0;
};

Step run_step(std::vector<uint8_t> record, double seconds, uint32_t& next_id, uint64_t& tsf,
              const std::set<int>& view_threads) {
  const uint64_t n = static_cast<uint64_t>(kRate * seconds);
  const uint64_t received0 = g_received.load();
  const uint64_t dup0 = g_duplicates.load();
  const double cpu0 = cpu_seconds(view_threads);
  const auto start = Clock::now();
  for (uint64_t i = 0; i < n; ++i) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / kRate));
    while (Clock::now() < due) {
      if (due - Clock::now() > std::chrono::microseconds(200))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const uint32_t id = next_id++;
    tsf += 1000000 / static_cast<uint64_t>(kRate);
    std::memcpy(record.data() + kOffGlobalId, &id, sizeof id);
    std::memcpy(record.data() + kOffRxTime, &tsf, sizeof tsf);
    qdv_sim_deliver(record.data(), record.size());
  }
  Step s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t last = g_received.load();
  for (int idle = 0, waited = 0; idle < 5 && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t now = g_received.load();
    idle = now == last ? idle + 1 : 0;
    last = now;
  }
  s.view_cpu = cpu_seconds(view_threads) - cpu0;
  s.sent = n;
  s.duplicates = g_duplicates.load() - dup0;
  const uint64_t unique = g_received.load() - received0 - s.duplicates;
  s.lost = n > unique ? n - unique : 0;
  return s;
}

bool wait_for_viewer();

// Starts the view, notes which threads are its own and waits for the browser.
bool start_view(const vorn_live_view_config& config, std::set<int>& view_threads) {
  const std::set<int> before = thread_ids();
  if (vorn_live_view_start(config) != 0) {
    std::fprintf(stderr, "csi_view_bench: the view did not start\n");
    return false;
  }
  if (!wait_for_viewer()) {
    std::fprintf(stderr, "csi_view_bench: no browser opened the view\n");
    return false;
  }
  view_threads.clear();
  for (const int id : thread_ids())
    if (before.count(id) == 0) view_threads.insert(id);
  return true;
}

bool wait_for_viewer() {
  const auto end = Clock::now() + kViewerWait;
  while (vorn_web_statistics().clients == 0) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Spread {
  double median, min, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 2;
  qdv_sim_reset();
  vorn_qdv_set_interface("wlan0");
  _vorn_csi_data_set_socket_buffer(kStockBuffer, false);
  const uint16_t port = static_cast<uint16_t>(30000 + getpid() % 20000);
  vorn_live_view_config view;
  view.program = "csi_view_bench";
  view.listen = "127.0.0.1:0";
  std::set<int> view_threads;
  if (!start_view(view, view_threads)) return 1;
  // Later starts take the same port, so the browser reconnects by itself.
  view.listen = "127.0.0.1:" + std::to_string(vorn_web_port());
  if (vorn_csi_data_init(VORN_CSI_RX_MODE_SOCKET, nullptr, "127.0.0.1", port, on_record, nullptr) != 0) {
    std::fprintf(stderr, "csi_view_bench: receive path did not start\n");
    return 1;
  }
  const std::vector<uint8_t> record = make_record();
  std::fprintf(stderr,
               "Live view cost: %u-byte records over loopback at %.0f records/s, stock socket buffer, "
               "%.1f s per step, %d repetitions, one browser view attached\n",
               80u + 4u * kSubcarriers, kRate, seconds, reps);
  std::fprintf(stderr, "%-5s %4s %9s %7s %5s %14s\n", "side", "rep", "sent", "lost", "dup", "view CPU ms/s");
  uint32_t next_id = 1;
  uint64_t tsf = 0;
  std::vector<double> loss[2], cpu[2];
  for (int rep = 1; rep <= reps; ++rep) {
    for (int k = 0; k < 2; ++k) {
      const int side = (rep + k) % 2;  // 0 without the view, 1 with it; order alternates
      // Without the view nothing of it runs; with it, the browser is back.
      if (side == 1 && !vorn_live_view_running() && !start_view(view, view_threads)) return 1;
      if (side == 0) vorn_live_view_stop();
      g_view_on.store(side == 1);
      const Step s = run_step(record, seconds, next_id, tsf, side == 1 ? view_threads : std::set<int>{});
      g_view_on.store(false);
      const double cpu_ms = 1000.0 * s.view_cpu / s.seconds;
      std::fprintf(stderr, "%-5s %4d %9llu %7llu %5llu %14.1f\n", side == 1 ? "view" : "none", rep,
                   static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.lost),
                   static_cast<unsigned long long>(s.duplicates), cpu_ms);
      loss[side].push_back(100.0 * static_cast<double>(s.lost) / static_cast<double>(s.sent));
      cpu[side].push_back(cpu_ms);
    }
  }
  vorn_csi_data_deinit();
  vorn_live_view_stop();
  std::fprintf(stderr, "\nmedian [min-max] over %d repetitions:\n", reps);
  const Spread l0 = spread(loss[0]), l1 = spread(loss[1]), c1 = spread(cpu[1]);
  std::fprintf(stderr, "loss without the view: %.3f %% [%.3f-%.3f]\n", l0.median, l0.min, l0.max);
  std::fprintf(stderr, "loss with the view:    %.3f %% [%.3f-%.3f]\n", l1.median, l1.min, l1.max);
  std::fprintf(stderr, "view CPU per second of capture: %.1f ms [%.1f-%.1f]\n", c1.median, c1.min, c1.max);
  return 0;
}
