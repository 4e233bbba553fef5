// Per-station statistics of received CSI records. Every operation takes the
// module lock, so the receive thread and the command side may call at once.
#pragma once

#include <cstdint>

inline constexpr int VORN_CSI_STA_NODES = 16;

struct vorn_csi_statistics_node {
  std::uint8_t mac[6];
  std::uint8_t index;
  std::uint8_t used;  // 0 free or pending delete, 1 added by command, 2 automatic
  std::uint32_t mode;
  std::uint32_t period;
  std::uint32_t duration;
  std::uint64_t app_monitor_start;
  std::uint64_t app_monitor_end;
  std::uint64_t tsf_min, tsf_max, tsf_last;
  std::uint64_t interval_min, interval_max, interval_sum;
  std::uint64_t packet_bytes;
  std::uint32_t packet_qty, good, bad;
  std::uint32_t checksum, noack, read, ps, generic;
};

struct vorn_csi_statistics_table {
  std::int32_t count;
  std::uint32_t last_id;
  std::uint32_t duplicate;
  std::uint32_t missing;
  vorn_csi_statistics_node node[VORN_CSI_STA_NODES];
};

std::int32_t vorn_csi_statistics_node_add(const std::uint8_t* mac, std::int32_t mode, std::int32_t period,
                                          std::int32_t duration);
std::int32_t vorn_csi_statistics_node_del(const std::uint8_t* mac);
std::int32_t vorn_csi_statistics_node_update(const std::uint8_t* record, std::uint32_t length);
std::int32_t vorn_csi_statistics_dump(std::uint32_t start, std::uint32_t end);
std::int32_t vorn_csi_statistics_reset();

// A consistent copy of the table, taken under the lock.
vorn_csi_statistics_table vorn_csi_statistics_snapshot();
