// Status line of the capture client.
#include "status.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace {

// A slot counts as a station when any MAC byte is nonzero; the used flag is not read, so a removed
// station whose MAC is still set keeps appearing with its counts.
bool has_station(const vorn_csi_statistics_node& node) {
  return std::any_of(std::begin(node.mac), std::end(node.mac), [](uint8_t b) { return b != 0; });
}

}  // namespace

// Sums packet_qty over every slot, used or not, into 64 bits so the 32-bit per-node counts cannot
// wrap; the test's stations give 1200 + 7 = 1207.
uint64_t capture_status_total(const vorn_csi_statistics_table& table) {
  uint64_t total = 0;
  for (const vorn_csi_statistics_node& node : table.node) total += node.packet_qty;
  return total;
}

std::string capture_status_text(double elapsed_s, double records_per_s, const vorn_csi_statistics_table& table,
                                const vorn_csi_data_counters& receive) {
  char part[160];
  std::snprintf(part, sizeof part, "%.1f s, %.0f records/s", elapsed_s, records_per_s);
  std::string line = part;
  // Each station adds one "; MAC received N bad M" segment in table order; part is reused because
  // a segment stays well under its 160 bytes.
  for (const vorn_csi_statistics_node& n : table.node) {
    if (!has_station(n)) continue;
    std::snprintf(part, sizeof part, "; %02X:%02X:%02X:%02X:%02X:%02X received %" PRIu32 " bad %" PRIu32, n.mac[0],
                  n.mac[1], n.mac[2], n.mac[3], n.mac[4], n.mac[5], n.packet_qty, n.bad);
    line += part;
  }
  // Lost and duplicated come from the table as a whole, while cut comes from the receive counters,
  // not from any station.
  std::snprintf(part, sizeof part, "; all stations lost %" PRIu32 " duplicated %" PRIu32 " cut %" PRIu64, table.missing,
                table.duplicate, receive.cut_records);
  return line + part;
}
