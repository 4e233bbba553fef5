// Receive-side fixtures: a record collector for the callback, free loopback
// ports and synthesised records.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "csi_synth/synth.h"
#include "vorn/csi_record.h"

// Collects what reaches the record callback (on the receive thread).
struct Collector {
  std::mutex mutex;
  std::vector<uint32_t> ids;
  std::vector<uint32_t> lengths;
  std::atomic<uint32_t> count{0};

  static int32_t callback(void* user, uint8_t* record, uint32_t length) {
    auto* self = static_cast<Collector*>(user);
    const vorn_csi_header h = vorn_csi_header_load(record);
    std::lock_guard lock(self->mutex);
    self->ids.push_back(h.global_id);
    self->lengths.push_back(length);
    self->count.fetch_add(1);
    return 0;
  }
  // Waits (bounded) until `n` records arrived.
  bool wait_for(uint32_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count.load() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return count.load() >= n;
  }
  std::vector<uint32_t> id_list() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

// A loopback UDP port that was free a moment ago.
inline uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool udp_port_free(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// `n` records of one station with running numbers first_id.., each as its own byte vector.
inline std::vector<std::vector<uint8_t>> synth_records(uint32_t n, uint32_t first_id = 1, uint16_t subcarriers = 64) {
  csi_synth::CaptureConfig cfg;
  csi_synth::StationConfig st = csi_synth::make_station(0);
  st.subcarriers = subcarriers;
  cfg.stations = {st};
  cfg.records = n;
  cfg.first_id = first_id;
  std::vector<uint8_t> bytes;
  std::vector<csi_synth::RecordInfo> log;
  csi_synth::append_capture(bytes, cfg, &log);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : log) {
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(r.offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(r.offset + r.written));
  }
  return out;
}

inline std::vector<uint32_t> id_range(uint32_t first, uint32_t n) {
  std::vector<uint32_t> ids(n);
  for (uint32_t i = 0; i < n; ++i) ids[i] = first + i;
  return ids;
}
