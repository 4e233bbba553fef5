// The CSI live view: per-station hand-off slots filled on the receiving
// thread, one view thread that decodes and pushes frames and counters.
#include "live_view.h"

#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vorn/csi_arrays.h"
#include "vorn/csi_record.h"
#include "vorn/csi_statistics.h"
#include "vorn/web.h"

std::span<const vorn_web_asset> csi_view_assets();

namespace {

using Clock = std::chrono::steady_clock;

// One hand-off slot per station the statistics track.
constexpr size_t kSlots = VORN_CSI_STA_NODES;  // as many stations as the statistics keep
constexpr size_t kMaxClients = 4;
// Three ticks of every station's frame and the counters: enough to ride out
// a short stall, and the bound on what a stalled browser holds.
constexpr size_t kQueueEvents = 3 * (kSlots + 1);
constexpr std::chrono::milliseconds kRateWindow{500};

// One station's hand-off: the receiving thread writes only while `full` is
// 0, the view thread reads only while it is 1, so neither ever waits.
struct Slot {
  // Bit 48 keeps every real key nonzero, even for an all-zero MAC.
  std::atomic<uint64_t> key{0};  // 0 free, else 1 << 48 | MAC
  std::atomic<uint32_t> full{0};
  // length and record are written before full is set to 1 with release, and they are read only
  // after full is seen with acquire.
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> record;
};

// Records per second of one station, from the statistics counts.
struct Rate {
  uint8_t mac[6] = {};
  uint32_t last_qty = 0;
  double per_second = 0;
};

struct ViewState {
  std::atomic<bool> running{false};
  Slot slots[kSlots];
  vorn_live_view_config config;
  std::thread thread;
  std::mutex mutex;  // guards stopping
  std::condition_variable wake;
  bool stopping = false;
  // View thread only.
  Clock::time_point started, rate_taken;
  Rate rates[VORN_CSI_STA_NODES];
  // Scratch buffers kept between frames, so resize only reallocates when a larger shape arrives.
  std::vector<std::complex<float>> csi;
  std::vector<float> amplitude, phase;
  std::vector<int16_t> subcarriers;
};

// A single view per process, created on first use.
ViewState& view() {
  static ViewState v;
  return v;
}

// The MAC goes into the low 48 bits, first byte highest: 00:11:22:33:44:55 gives 0x1001122334455.
uint64_t station_key(const uint8_t* mac) {
  uint64_t key = 1ull << 48;
  for (int i = 0; i < 6; ++i) key |= static_cast<uint64_t>(mac[i]) << (8 * (5 - i));
  return key;
}

void append_mac(std::string& out, const uint8_t* mac) {
  char text[24];
  // The 17 characters, two quotes and the terminator fit in 24.
  std::snprintf(text, sizeof text, "\"%02X:%02X:%02X:%02X:%02X:%02X\"", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  out += text;
}

template <typename T>
void append_number(std::string& out, const char* format, T value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// Writes a leading comma, so an object must already have a first member.
void append_field(std::string& out, const char* name, long long value) {
  out += ",\"";
  out += name;
  out += "\":";
  append_number(out, "%lld", value);
}

// Highest bandwidth bit of the record's mask, in MHz.
unsigned bandwidth_mhz(uint16_t mask) {
  // The loop runs upwards, so the highest set bit wins: mask 0x14 gives 80. A mask of 0 gives 0.
  static constexpr unsigned kMhz[] = {5, 10, 20, 40, 80, 160, 320};
  unsigned mhz = 0;
  for (unsigned bit = 0; bit < std::size(kMhz); ++bit)
    if ((mask & (1u << bit)) != 0) mhz = kMhz[bit];
  return mhz;
}

// Rows of n_sc values, one per receive chain.
void append_rows(std::string& out, const char* name, std::span<const float> values, unsigned rows, unsigned n_sc,
                 const char* format) {
  out += ",\"";
  out += name;
  out += "\":[";
  for (unsigned r = 0; r < rows; ++r) {
    out += r == 0 ? "[" : ",[";
    for (unsigned k = 0; k < n_sc; ++k) {
      if (k != 0) out += ',';
      // Row r starts at r * n_sc, so values must hold rows * n_sc entries.
      append_number(out, format, static_cast<double>(values[r * n_sc + k]));
    }
    out += ']';
  }
  out += ']';
}

// One record as a frame: metadata, subcarrier numbers and, for the first
// space-time stream, amplitude and phase per receive chain. Empty when the
// record carries no readable coefficients.
std::string frame_of(ViewState& v, const uint8_t* record, uint32_t length) {
  vorn_csi_record_meta meta{};
  if (vorn_csi_record_meta_read(record, length, &meta) != 0 || !meta.data_readable) return {};
  const vorn_csi_shape shape = meta.shape;
  const size_t count = vorn_csi_shape_size(shape);
  if (count == 0) return {};
  v.csi.resize(count);
  // Any count other than the expected one drops the frame.
  if (vorn_csi_record_decode(record, length, v.csi) != static_cast<int32_t>(count)) return {};
  // Only the first n_rx * n_sc coefficients, taken as stream 0, are turned into amplitude and
  // phase.
  const size_t first_stream = static_cast<size_t>(shape.n_rx) * shape.n_sc;
  const std::span<const std::complex<float>> stream0(v.csi.data(), first_stream);
  v.amplitude.resize(first_stream);
  v.phase.resize(first_stream);
  v.subcarriers.resize(shape.n_sc);
  vorn_csi_amplitude(stream0, v.amplitude);
  vorn_csi_phase(stream0, v.phase);
  vorn_csi_subcarrier_indices(shape.n_sc, (meta.features & 1) != 0, v.subcarriers);

  std::string out = "{\"mac\":";
  append_mac(out, meta.peer_mac);
  append_field(out, "id", meta.global_id);
  append_field(out, "t", static_cast<long long>(meta.rx_time));
  append_field(out, "rssi", meta.rssi);
  append_field(out, "noise", meta.noise);
  append_field(out, "channel", meta.channel);
  append_field(out, "bw", bandwidth_mhz(meta.bandwidth));
  append_field(out, "sts", shape.n_sts);
  append_field(out, "rx", shape.n_rx);
  append_field(out, "error", meta.error);
  out += ",\"ant\":[";
  for (int a = 0; a < 4; ++a) append_number(out, a == 0 ? "%d" : ",%d", meta.rssi_ant[a]);
  out += "],\"sub\":[";
  for (size_t k = 0; k < v.subcarriers.size(); ++k) append_number(out, k == 0 ? "%d" : ",%d", v.subcarriers[k]);
  out += ']';
  append_rows(out, "amp", v.amplitude, shape.n_rx, shape.n_sc, "%.5g");
  append_rows(out, "phase", v.phase, shape.n_rx, shape.n_sc, "%.3f");
  out += '}';
  return out;
}

void publish_frames(ViewState& v) {
  for (Slot& slot : v.slots) {
    // Acquire pairs with the release in vorn_live_view_offer, so the record bytes and length are
    // visible here.
    if (slot.full.load(std::memory_order_acquire) == 0) continue;
    const std::string frame = frame_of(v, slot.record.get(), slot.length);
    // The slot is released only after frame_of has finished reading the record; releasing earlier
    // would let the receiving thread overwrite it mid-decode.
    slot.full.store(0, std::memory_order_release);
    if (!frame.empty()) vorn_web_publish("frame", frame);
  }
}

// The rate kept for statistics slot `i`, started afresh when the slot holds
// another station than before.
Rate& rate_of(ViewState& v, const vorn_csi_statistics_node& node, int i) {
  Rate& r = v.rates[i];
  // Another station can take over a statistics node, so its rate restarts from zero.
  if (std::memcmp(r.mac, node.mac, 6) != 0) {
    std::memcpy(r.mac, node.mac, 6);
    r.last_qty = 0;
    r.per_second = 0;
  }
  return r;
}

bool mac_set(const uint8_t* mac) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return true;
  return false;
}

// The counters of every station the statistics know, and over all stations.
void publish_counters(ViewState& v) {
  const vorn_csi_statistics_table table = vorn_csi_statistics_snapshot();
  const Clock::time_point now = Clock::now();
  // Rates are recomputed at most every 500 ms, over the time actually elapsed since the last take;
  // between takes, the previous rate is sent.
  const bool new_rates = now - v.rate_taken >= kRateWindow;
  const double window = std::chrono::duration<double>(now - v.rate_taken).count();
  if (new_rates) v.rate_taken = now;
  const vorn_web_stats web = vorn_web_statistics();
  std::string out = "{\"elapsed\":";
  append_number(out, "%.2f", std::chrono::duration<double>(now - v.started).count());
  append_field(out, "lost", table.missing);
  append_field(out, "duplicated", table.duplicate);
  append_field(out, "viewers", static_cast<long long>(web.clients));
  append_field(out, "frames_dropped", static_cast<long long>(web.dropped));
  out += ",\"stations\":[";
  bool first = true;
  for (int i = 0; i < VORN_CSI_STA_NODES; ++i) {
    const vorn_csi_statistics_node& n = table.node[i];
    // Nodes with an all-zero MAC hold no station and are left out.
    if (!mac_set(n.mac)) continue;
    Rate& rate = rate_of(v, n, i);
    if (new_rates && window > 0) {
      rate.per_second = (n.packet_qty - rate.last_qty) / window;
      rate.last_qty = n.packet_qty;
    }
    out += first ? "{\"mac\":" : ",{\"mac\":";
    first = false;
    append_mac(out, n.mac);
    out += ",\"rate\":";
    append_number(out, "%.1f", rate.per_second);
    append_field(out, "received", n.packet_qty);
    append_field(out, "good", n.good);
    append_field(out, "bad", n.bad);
    append_field(out, "checksum", n.checksum);
    append_field(out, "noack", n.noack);
    append_field(out, "read", n.read);
    append_field(out, "ps", n.ps);
    append_field(out, "generic", n.generic);
    out += '}';
  }
  out += "]}";
  vorn_web_publish("counters", out);
}

void view_loop() {
  ViewState& v = view();
  // Start allows 1 to 100 frames per second, so the period is at least 10 ms; 25 gives 40000
  // microseconds.
  const auto period = std::chrono::microseconds(1000000 / v.config.frames_per_second);
  auto next = Clock::now();
  std::unique_lock lock(v.mutex);
  while (!v.stopping) {
    // Advancing a fixed deadline keeps ticks from drifting with publishing time. After an overrun,
    // wait_until returns at once.
    next += period;
    v.wake.wait_until(lock, next, [&] { return v.stopping; });
    // The lock is released while publishing, so vorn_live_view_stop can set stopping without
    // waiting for a tick.
    lock.unlock();
    publish_frames(v);
    publish_counters(v);
    lock.lock();
  }
  lock.unlock();
  // Whatever arrived up to the stop, and the final counts.
  publish_frames(v);
  // Moving the last take back a full window forces fresh rates in the final counters.
  v.rate_taken = Clock::now() - kRateWindow;
  publish_counters(v);
}

}  // namespace

bool vorn_live_view_listen_valid(const char* listen) {
  std::string address;
  uint16_t port = 0;
  return listen != nullptr && vorn_web_parse_listen(listen, address, port);
}

int32_t vorn_live_view_start(const vorn_live_view_config& config) {
  ViewState& v = view();
  // Only one view runs at a time, and frames_per_second must be 1 to 100.
  if (v.running.load() || config.frames_per_second == 0 || config.frames_per_second > 100) return -1;
  vorn_web_config web;
  if (!vorn_web_parse_listen(config.listen, web.address, web.port)) return -1;
  web.program = config.program;
  web.assets = csi_view_assets();
  web.max_clients = kMaxClients;
  web.queue_events = kQueueEvents;
  web.max_body = 1024;  // the view takes no request bodies
  for (Slot& slot : v.slots) {
    // Record buffers are allocated once and kept across restarts; keys are cleared so stations
    // claim slots anew.
    if (!slot.record) slot.record = std::make_unique<uint8_t[]>(VORN_CSI_MAX_RECORD);
    slot.key.store(0);
    slot.full.store(0);
  }
  for (Rate& r : v.rates) r = Rate{};
  v.config = config;
  v.started = v.rate_taken = Clock::now();
  // A web start failure returns its code with no thread started and running still false.
  if (const int32_t ret = vorn_web_start(web); ret != 0) return ret;
  v.stopping = false;
  v.thread = std::thread(view_loop);
  // running is set last, so offers are accepted only once the view thread exists.
  v.running.store(true);
  return 0;
}

bool vorn_live_view_running() { return view().running.load(); }

void vorn_live_view_offer(const uint8_t* record, uint32_t length) {
  ViewState& v = view();
  // The length bound is the size of each slot's buffer.
  if (!v.running.load(std::memory_order_relaxed) || record == nullptr || length < VORN_CSI_HEADER_LEN ||
      length > VORN_CSI_MAX_RECORD)
    return;
  const uint64_t key = station_key(record + VORN_CSI_OFF_PEER_MAC);
  // A record goes to its station's slot or to the first free one. When every slot belongs to
  // another station, the record is dropped.
  for (Slot& slot : v.slots) {
    uint64_t owner = slot.key.load(std::memory_order_relaxed);
    if (owner == 0) {
      slot.key.store(key, std::memory_order_relaxed);  // only this thread claims slots
      owner = key;
    }
    if (owner != key) continue;
    // A newer record is dropped rather than waited on, so the receiving thread never blocks.
    if (slot.full.load(std::memory_order_acquire) != 0) return;  // the view has not taken the last one yet
    std::memcpy(slot.record.get(), record, length);
    slot.length = length;
    slot.full.store(1, std::memory_order_release);
    return;
  }
}

int32_t vorn_live_view_stop() {
  ViewState& v = view();
  if (!v.running.load()) return -1;
  // Cleared first, so offers stop copying while the thread winds down.
  v.running.store(false);
  {
    std::lock_guard lock(v.mutex);
    v.stopping = true;
  }
  v.wake.notify_all();
  // Joined before the web server stops, so the final frames and counters are published to a
  // running server.
  v.thread.join();
  vorn_web_stop();
  return 0;
}

vorn_live_view_scope::vorn_live_view_scope(const char* program, const std::string& listen) {
  // An empty listen address means no view; ok keeps its initial value.
  if (listen.empty()) return;
  vorn_live_view_config config;
  config.program = program;
  config.listen = listen;
  const int32_t ret = vorn_live_view_start(config);
  ok = ret == 0;
  if (!ok)
    std::fprintf(stderr, "%s: cannot serve the view on %s%s\n", program, listen.c_str(),
                 ret == -2 ? ": address in use or not available" : "");
}

// Stop returns -1 when nothing is running, so a scope that never started a view leaves everything
// as it was.
vorn_live_view_scope::~vorn_live_view_scope() { vorn_live_view_stop(); }
