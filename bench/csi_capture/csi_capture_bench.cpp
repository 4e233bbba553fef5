// Receive-path benchmark: 1,100-byte CSI records are sent as UDP datagrams on
// loopback at fixed rates to the port the simulated driver was configured with; the receive thread frames them
// in the parser buffer and hands them to a callback that checks each one
// (running number for loss and duplicates, bytes against what was sent for
// corruption). Every record carries a rising RX time, as the firmware's do.
//
// Sides, interleaved within each repetition: a stock-sized socket buffer
// (212,992 bytes asked for, not forced: what a stock Linux grants), the
// library's normal 4 MiB buffer, and the 4 MiB buffer read one datagram per
// receive call instead of in batches. Per side and repetition the rates climb a
// ladder until the first loss; the highest rate without loss is the maximum
// no-loss rate. Prints median and min-max over the repetitions.
//
// Usage: csi_capture_bench [repetitions] [seconds_per_step]   (default 5, 0.5)
// The library's own lines go to standard output (send it to /dev/null); the
// figures go to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "csi_synth/synth.h"
#include "qdv/sim.h"
#include "vorn/csi_cmd.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_capture_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kSubcarriers = 255;  // 80 + 4 * 255 = 1100 bytes
constexpr size_t kOffFormat = 5;
constexpr size_t kOffGlobalId = 8;
constexpr size_t kOffRxTime = 16;
constexpr int kStockBuffer = 212992;  // net.core.rmem_max and rmem_default of a stock kernel
constexpr int kLargeBuffer = 4 << 20;
constexpr size_t kSendBatch = 64;  // records handed to the kernel in one call when several are due
constexpr double kRates[] = {10000, 20000, 50000, 100000, 150000, 200000, 250000, 300000};

struct Side {
  const char* name;
  int buffer;
  bool force;
  bool batch;          // several datagrams per receive call
  double figure_rate;  // the rate whose loss is one of the four figures
};
// The third side shows what the batched receive brings: the large buffer
// read one datagram per call.
constexpr Side kSides[] = {{"stock", kStockBuffer, false, true, 50000},
                           {"large", kLargeBuffer, true, true, 100000},
                           {"single", kLargeBuffer, true, false, 100000}};

// What the callback saw; written on the receive thread only.
struct Check {
  std::vector<uint8_t> reference;  // the record as sent, running number and time aside
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> duplicates{0};
  std::atomic<uint64_t> corrupt{0};
  std::atomic<uint32_t> highest{0};
};
Check g_check;

// Compares everything but the format byte (the parser may set it), the
// running number and the RX time.
bool same_bytes(const uint8_t* record, uint32_t length) {
  const std::vector<uint8_t>& ref = g_check.reference;
  const auto same = [&](size_t from, size_t to) {
    return std::memcmp(record + from, ref.data() + from, to - from) == 0;
  };
  return length == ref.size() && same(0, kOffFormat) && same(kOffFormat + 1, kOffGlobalId) &&
         same(kOffGlobalId + 4, kOffRxTime) && same(kOffRxTime + 8, length);
}

int32_t check_record(void*, uint8_t* record, uint32_t length) {
  uint32_t id = 0;
  std::memcpy(&id, record + kOffGlobalId, sizeof id);
  g_check.received.fetch_add(1, std::memory_order_relaxed);
  if (id <= g_check.highest.load(std::memory_order_relaxed)) {
    g_check.duplicates.fetch_add(1, std::memory_order_relaxed);
  } else {
    g_check.highest.store(id, std::memory_order_relaxed);
  }
  if (!same_bytes(record, length)) g_check.corrupt.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::vector<uint8_t> make_record() { return vorn::bench::one_record(kSubcarriers); }

struct Step {
  double offered = 0;
  double sent_rate = 0;
  uint64_t sent = 0;
  uint64_t lost = 0;
  uint64_t duplicates = 0;
  uint64_t corrupt = 0;
};

// The driver's sending side: records sent as UDP datagrams to the address
// and port the simulated driver was configured with, as many per call
// (sendmmsg) as are due, so the sender keeps up with the rates asked for.
struct Sender {
  int fd = -1;
  sockaddr_in to{};
  std::vector<std::vector<uint8_t>> batch;
  std::vector<iovec> iov;
  std::vector<mmsghdr> msgs;

  explicit Sender(uint16_t port) : batch(kSendBatch), iov(kSendBatch), msgs(kSendBatch) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { close(fd); }
  void send(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      iov[i] = {batch[i].data(), batch[i].size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &to;
      msgs[i].msg_hdr.msg_namelen = sizeof to;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (size_t done = 0; done < n;) {
      const int sent = sendmmsg(fd, msgs.data() + done, static_cast<unsigned>(n - done), 0);
      if (sent <= 0) break;
      done += static_cast<size_t>(sent);
    }
  }
};

// Sends records paced at `rate` per second for `seconds`, then waits until
// nothing more arrives for 50 ms (at most 2 s).
Step run_step(Sender& sender, const std::vector<uint8_t>& record, double rate, double seconds, uint32_t& next_id,
              uint64_t& tsf) {
  const uint64_t n = static_cast<uint64_t>(rate * seconds);
  const uint64_t received0 = g_check.received.load();
  const uint64_t dup0 = g_check.duplicates.load();
  const uint64_t corrupt0 = g_check.corrupt.load();
  const auto start = Clock::now();
  for (uint64_t i = 0; i < n;) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate));
    const auto now = Clock::now();
    if (now < due) {
      if (due - now > std::chrono::microseconds(200)) std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    // Every record due by now goes out in one call.
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const uint64_t due_now = std::min<uint64_t>(n, static_cast<uint64_t>(elapsed * rate) + 1);
    const size_t count = static_cast<size_t>(std::clamp<uint64_t>(due_now - i, 1, kSendBatch));
    for (size_t k = 0; k < count; ++k) {
      std::vector<uint8_t>& r = sender.batch[k];
      r = record;
      const uint32_t id = next_id++;
      tsf += 1000000 / static_cast<uint64_t>(rate);
      std::memcpy(r.data() + kOffGlobalId, &id, sizeof id);
      std::memcpy(r.data() + kOffRxTime, &tsf, sizeof tsf);
    }
    sender.send(count);
    i += count;
  }
  const double send_s = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t last = g_check.received.load();
  for (int idle = 0, waited = 0; idle < 5 && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t now = g_check.received.load();
    idle = now == last ? idle + 1 : 0;
    last = now;
  }
  Step s;
  s.offered = rate;
  s.sent = n;
  s.sent_rate = static_cast<double>(n) / send_s;
  s.duplicates = g_check.duplicates.load() - dup0;
  s.corrupt = g_check.corrupt.load() - corrupt0;
  const uint64_t unique = g_check.received.load() - received0 - s.duplicates;
  s.lost = n > unique ? n - unique : 0;
  return s;
}

struct SideRun {
  double max_no_loss = 0;   // records/s actually sent in the fastest step without loss
  double figure_loss = -1;  // loss in % at the side's figure rate
  double figure_sent = 0;   // records/s the sender reached at that rate
  int granted = 0;
};

SideRun run_side(const Side& side, int rep, double seconds, uint32_t& next_id, uint64_t& tsf) {
  _vorn_csi_data_set_socket_buffer(side.buffer, side.force);
  _vorn_csi_data_set_batch(side.batch);
  const uint16_t port = static_cast<uint16_t>(30000 + getpid() % 20000);
  SideRun run;
  if (vorn_csi_data_init(VORN_CSI_RX_MODE_SOCKET, nullptr, "127.0.0.1", port, check_record, nullptr) != 0) {
    std::fprintf(stderr, "receive path did not start\n");
    std::exit(1);
  }
  run.granted = vorn_csi_data_counters_get().socket_buffer;
  const std::vector<uint8_t> record = make_record();
  Sender sender(port);
  bool lossy = false;  // a step lost records: faster clean steps do not count
  for (const double rate : kRates) {
    const Step s = run_step(sender, record, rate, seconds, next_id, tsf);
    const double loss = 100.0 * static_cast<double>(s.lost) / static_cast<double>(s.sent);
    std::fprintf(stderr, "%-6s %9d %4d %10.0f %10.0f %9llu %7llu %5llu %8llu\n", side.name, run.granted, rep, s.offered,
                 s.sent_rate, static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.lost),
                 static_cast<unsigned long long>(s.duplicates), static_cast<unsigned long long>(s.corrupt));
    if (rate == side.figure_rate) {
      run.figure_loss = loss;
      run.figure_sent = s.sent_rate;
    }
    const bool clean = s.lost == 0 && s.duplicates == 0 && s.corrupt == 0;
    if (clean && !lossy) run.max_no_loss = std::max(run.max_no_loss, s.sent_rate);
    lossy = lossy || !clean;
    if (lossy && rate >= side.figure_rate) break;
  }
  vorn_csi_data_deinit();
  return run;
}

struct Spread {
  double median, min, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 0.5;
  qdv_sim_reset();
  vorn_qdv_set_interface("wlan0");
  g_check.reference = make_record();
  std::fprintf(stderr, "CSI UDP receive path: %u-byte records over loopback, %.1f s per step, %d repetitions\n",
               80u + 4u * kSubcarriers, seconds, reps);
  std::fprintf(stderr, "%-6s %9s %4s %10s %10s %9s %7s %5s %8s\n", "buffer", "granted", "rep", "offered/s", "sent/s",
               "sent", "lost", "dup", "corrupt");
  uint32_t next_id = 1;
  uint64_t tsf = 0;
  std::vector<std::vector<SideRun>> runs(std::size(kSides));
  for (int rep = 1; rep <= reps; ++rep) {
    for (size_t i = 0; i < std::size(kSides); ++i) runs[i].push_back(run_side(kSides[i], rep, seconds, next_id, tsf));
  }
  std::fprintf(stderr, "\nmedian [min-max] over %d repetitions:\n", reps);
  for (size_t i = 0; i < std::size(kSides); ++i) {
    std::vector<double> loss, sent, rate;
    for (const SideRun& r : runs[i]) {
      loss.push_back(r.figure_loss);
      sent.push_back(r.figure_sent);
      rate.push_back(r.max_no_loss);
    }
    const Spread l = spread(loss);
    const Spread t = spread(sent);
    const Spread m = spread(rate);
    std::fprintf(stderr,
                 "%-6s (%d bytes asked, %d granted): loss at %.0f records/s offered (sent %.0f/s [%.0f-%.0f]) "
                 "%.2f %% [%.2f-%.2f]; max no-loss rate %.0f records/s [%.0f-%.0f]\n",
                 kSides[i].name, kSides[i].buffer, runs[i].front().granted, kSides[i].figure_rate, t.median, t.min,
                 t.max, l.median, l.min, l.max, m.median, m.min, m.max);
  }
  return 0;
}
