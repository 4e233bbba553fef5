// Per-station statistics: record counts, error kinds, TSF spread and intervals,
// duplicates and gaps of the firmware's running number.
#include "vorn/csi_statistics.h"

#include <sys/time.h>

#include <cstring>
#include <mutex>

#include "vorn/csi_record.h"
#include "vorn/csi_util.h"

namespace {

// One global lock guards the one table. Each public function changes or copies the table while
// holding the lock. Anything printed comes from a copy or an update_report, after the lock is
// released.
struct statistics_state {
  std::mutex lock;  // held only while the table changes or is copied; never while printing
  // Value-initialised, so every node starts with used 0 and an all-zero MAC. print_dump skips such
  // nodes.
  vorn_csi_statistics_table table{};
};
// The single instance shared by every public statistics function.
statistics_state g_stats;

// A node holding this MAC matches any peer. find_node accepts it only for records whose
// trigger_mode has a bit set in the high nibble.
constexpr std::uint8_t kWildcardMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// An all-zero MAC marks a node that was never filled, which dumps skip. In a record it marks a
// peer that update refuses.
constexpr std::uint8_t kZeroMac[6] = {};

// Wall-clock microseconds. add_node stores it as app_monitor_start and node_del as
// app_monitor_end, and dump_node divides their difference by the period.
std::uint64_t now_us() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

bool mac_equal(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

// Scales a count over a span of microseconds to Hz, returning 0.0 for a zero span instead of
// dividing by zero. Example: 50 records over 1,000,000 us give 50.0.
double per_second(std::uint64_t count, std::uint64_t micros) {
  return micros ? static_cast<double>(count) * 1000000.0 / static_cast<double>(micros) : 0.0;
}

void dump_node(const vorn_csi_statistics_node& n) {
  VORN_TEXT("* STA(0x%p): %02X:%02X:%02X:%02X:%02X:%02X  used=%d, mode=%d, period=%d ms, duration=%d ms\n",
            static_cast<const void*>(&n), n.mac[0], n.mac[1], n.mac[2], n.mac[3], n.mac[4], n.mac[5], n.used,
            static_cast<int>(n.mode), static_cast<int>(n.period), static_cast<int>(n.duration));
  // Only node_del sets app_monitor_end, so the monitoring line appears only in the dump made on
  // deletion.
  if (n.app_monitor_end != 0) {
    VORN_TEXT("\tapp_monitor_start=%llu, app_monitor_end=%llu, monitor_duration=%llu us\n",
              static_cast<unsigned long long>(n.app_monitor_start), static_cast<unsigned long long>(n.app_monitor_end),
              static_cast<unsigned long long>(n.app_monitor_end - n.app_monitor_start));
  }
  std::uint32_t count_qty = 0;
  std::uint64_t expect_qty = 0;
  // Expected counts are computed only when the mode's high nibble is clear and a period is set.
  // Example: duration 5000 ms and period 100 ms give count_qty 50; a monitor span of 2,000,000 us
  // gives expect_qty 2,000,000 / 100,000 = 20.
  if ((n.mode & 0xF0u) == 0 && n.period != 0) {
    count_qty = n.duration / n.period;
    expect_qty = (n.app_monitor_end - n.app_monitor_start) / (static_cast<std::uint64_t>(n.period) * 1000u);
  }
  VORN_TEXT("\tcount_qty=%d, expect_qty=%d, packet_qty=%u(good:%u,bad:%u), packet_bytes=%llu\n",
            static_cast<int>(count_qty), static_cast<int>(static_cast<std::uint32_t>(expect_qty)), n.packet_qty, n.good,
            n.bad, static_cast<unsigned long long>(n.packet_bytes));
  if (n.bad != 0) {
    VORN_TEXT("\t(packet_bad: checksum=%d, noack=%d, read=%d, ps=%d, generic=%d)\n", static_cast<int>(n.checksum),
              static_cast<int>(n.noack), static_cast<int>(n.read), static_cast<int>(n.ps), static_cast<int>(n.generic));
  }
  // The spread between the earliest and latest RX time seen. It is 0 after a single record, which
  // per_second turns into 0 Hz.
  std::uint64_t tsf_duration = n.tsf_max - n.tsf_min;
  VORN_TEXT("\ttsf_min=%llu us, tsf_max=%llu us, tsf_duration=%llu us, freq_all_tsf=%.5f Hz\n",
            static_cast<unsigned long long>(n.tsf_min), static_cast<unsigned long long>(n.tsf_max),
            static_cast<unsigned long long>(tsf_duration), per_second(n.packet_qty, tsf_duration));
  VORN_TEXT("\tinterval_min=%lu us, interval_max=%lu us, delta=%lu, freq_good_tsf=%.5f Hz\n",
            static_cast<unsigned long>(n.interval_min), static_cast<unsigned long>(n.interval_max),
            static_cast<unsigned long>(n.interval_max - n.interval_min), per_second(n.good, tsf_duration));
  // The averages divide the summed intervals by the record count. Example: intervals summing 900
  // us over 10 records give 90 us.
  VORN_TEXT("\tinterval_average_all=%llu us (%.5f Hz), interval_average_good=%llu us (%.5f Hz)\n",
            static_cast<unsigned long long>(n.packet_qty ? n.interval_sum / n.packet_qty : 0),
            per_second(n.packet_qty, n.interval_sum),
            static_cast<unsigned long long>(n.good ? n.interval_sum / n.good : 0), per_second(n.good, n.interval_sum));
}

// What one update found, gathered under the lock and printed after it.
struct update_report {
  // What check_running_number found for this record.
  enum class id_event { none, duplicate, missing } id = id_event::none;
  std::uint32_t last_id = 0;
  // Kept for the missing-packet message: the modular distance from last_id to the new id.
  std::uint32_t delta = 0;
  // The lookup outcome chosen by update_node. It also decides whether the public update returns
  // -4.
  enum class station_event { found, pending_delete, recorded, table_full } station = station_event::found;
  // Set when the RX time did not move forward. tsf_last then holds the earlier value for the
  // warning.
  bool reverse = false;
  std::uint64_t tsf_last = 0;
};

// These names are passed to VORN_PRINT_AS, so lines printed after the lock is released still name
// the function where the event arose.
constexpr const char* UPDATE_NAME = "vorn_csi_statistics_node_update";
constexpr const char* ADD_NAME = "vorn_csi_statistics_node_add";
constexpr const char* DUMP_NAME = "vorn_csi_statistics_dump";

// The running number is checked across the whole table, not per station. A stored id of 0 means
// there is nothing to compare against. The distance is taken modulo 65536. Example: last 0xFFFE,
// now 0x0001 gives delta 3, so missing grows by 2. A delta of 1 is the normal step and counts
// nothing.
void check_running_number(vorn_csi_statistics_table& t, const vorn_csi_header& h, update_report& report) {
  if (t.last_id != 0) {
    const std::uint32_t delta = (h.global_id - t.last_id) & 0xFFFFu;
    report.last_id = t.last_id;
    report.delta = delta;
    if (delta == 0) {
      report.id = update_report::id_event::duplicate;
      ++t.duplicate;
    } else if (delta >= 2) {
      report.id = update_report::id_event::missing;
      t.missing += delta - 1;
    }
  }
  t.last_id = h.global_id;
}

// Scans the slots in order and returns the first exact or allowed wildcard match, so an earlier
// wildcard node wins over a later exact one. Nodes with used 0 still keep their MAC and can match.
vorn_csi_statistics_node* find_node(vorn_csi_statistics_table& t, const vorn_csi_header& h) {
  const bool wildcard_ok = (h.trigger_mode & 0xF0u) != 0;
  for (auto& node : t.node) {
    if (mac_equal(node.mac, h.peer_mac)) return &node;
    if (wildcard_ok && mac_equal(node.mac, kWildcardMac)) return &node;
  }
  return nullptr;
}

// The first record of a node (packet_qty 0) seeds min, max and last from its time and clears the
// other counters. Because interval_min is seeded with a large time value, the next real interval
// replaces it.
void count_times(vorn_csi_statistics_node& n, std::uint64_t t, update_report& report) {
  if (n.packet_qty == 0) {
    n.tsf_min = n.tsf_max = n.tsf_last = t;
    n.interval_min = t;
    n.interval_max = n.interval_sum = n.packet_bytes = 0;
    n.checksum = n.noack = n.read = n.ps = n.generic = 0;
    return;
  }
  std::uint64_t interval;
  // Equal times take the reverse branch with an interval of 0. Example: last 1000, new 900 gives
  // reverse with interval 100.
  if (t > n.tsf_last) {
    interval = t - n.tsf_last;
  } else {
    report.reverse = true;
    report.tsf_last = n.tsf_last;
    interval = n.tsf_last - t;
  }
  // Keeps the interval to 32 bits before it reaches min, max and sum.
  interval &= 0xFFFFFFFFu;
  n.tsf_last = t;
  if (t < n.tsf_min) n.tsf_min = t;
  if (t > n.tsf_max) n.tsf_max = t;
  if (interval < n.interval_min) n.interval_min = interval;
  if (interval > n.interval_max) n.interval_max = interval;
  n.interval_sum += interval;
}

// A record with no error counts as good and nothing else. Each error kind raises its own counter
// and also bad.
void count_error(vorn_csi_statistics_node& n, std::uint16_t error) {
  switch (vorn_csi_error_kind_of(error)) {
    case vorn_csi_error_kind::none:
      ++n.good;
      return;
    case vorn_csi_error_kind::checksum:
      ++n.checksum;
      break;
    case vorn_csi_error_kind::noack:
      ++n.noack;
      break;
    case vorn_csi_error_kind::read:
      ++n.read;
      break;
    case vorn_csi_error_kind::ps:
      ++n.ps;
      break;
    case vorn_csi_error_kind::generic:
      ++n.generic;
      break;
  }
  ++n.bad;
}

// Unlocked helpers: the caller holds the lock.
std::int32_t add_node(vorn_csi_statistics_table& t, const std::uint8_t* mac, std::int32_t mode, std::int32_t period,
                      std::int32_t duration) {
  // Takes the first slot with used 0, which includes slots pending deletion. The whole node is
  // reset, so stats kept for a deleted station are lost once its slot is reused. Returns -2 when
  // no slot is free.
  for (int slot = 0; slot < VORN_CSI_STA_NODES; ++slot) {
    auto& node = t.node[slot];
    if (node.used != 0) continue;
    node = {};
    std::memcpy(node.mac, mac, 6);
    node.mode = static_cast<std::uint32_t>(mode);
    node.period = static_cast<std::uint32_t>(period);
    node.duration = static_cast<std::uint32_t>(duration);
    node.used = 1;
    // Start of the monitor span that the deletion dump reports.
    node.app_monitor_start = now_us();
    ++t.count;
    return slot;
  }
  return -2;
}

// The running number is checked first, so a record from a station with no free node still counts
// toward missing and duplicate.
void update_node(vorn_csi_statistics_table& t, const vorn_csi_header& h, std::uint32_t length, update_report& report) {
  check_running_number(t, h, report);
  vorn_csi_statistics_node* node = find_node(t, h);
  if (!node) {
    // A station that was never added is entered automatically with mode, period and duration 0, so
    // its dump shows no expected counts.
    const std::int32_t slot = add_node(t, h.peer_mac, 0, 0, 0);
    if (slot < 0) {
      report.station = update_report::station_event::table_full;
      return;
    }
    node = &t.node[slot];
    // used 2 marks an automatically recorded node; add_node alone leaves 1.
    node->used = 2;
    node->index = static_cast<std::uint8_t>(slot);
    report.station = update_report::station_event::recorded;
  } else if (node->used == 0) {
    report.station = update_report::station_event::pending_delete;
  }
  // Must run before packet_qty is raised, because count_times treats packet_qty 0 as the first
  // record.
  count_times(*node, h.RX_time, report);
  count_error(*node, h.error);
  ++node->packet_qty;
  node->packet_bytes += length;
}

// Printing works on a copy taken under the lock, so no line is written while it is held.
void print_update_report(const update_report& report, const std::uint8_t* record, const vorn_csi_header& h) {
  if (report.id == update_report::id_event::duplicate) {
    VORN_PRINT_AS(UPDATE_NAME, "***Warning, duplicate packet, id=0x%X(%d)\n", report.last_id,
                  static_cast<int>(report.last_id));
  } else if (report.id == update_report::id_event::missing) {
    VORN_PRINT_AS(UPDATE_NAME, "pkt=0x%p, magic=0x%X, fc=0x%X, global_id=0x%X(%d), header_len=%d\n",
                  static_cast<const void*>(record), h.magic, h.frame_control, h.global_id,
                  static_cast<int>(h.global_id), h.header_len);
    VORN_PRINT_AS(UPDATE_NAME, "***Warning, packet missing, last_id=0x%X(%d), now_id=0x%X(%d), delta=%d\n",
                  report.last_id, static_cast<int>(report.last_id), h.global_id, static_cast<int>(h.global_id),
                  static_cast<int>(report.delta));
  }
  const std::uint8_t* m = h.peer_mac;
  switch (report.station) {
    case update_report::station_event::found:
      break;
    case update_report::station_event::pending_delete:
      VORN_PRINT_AS(UPDATE_NAME, "*Warning, pending delete STA=%02X:%02X:%02X:%02X:%02X:%02X!\n", m[0], m[1], m[2],
                    m[3], m[4], m[5]);
      break;
    case update_report::station_event::recorded:
    // Both cases print the same not-found warning. Only the follow-up line tells recorded from
    // full.
    case update_report::station_event::table_full:
      VORN_PRINT_AS(UPDATE_NAME, "***Warning, can't find the STA=%02X:%02X:%02X:%02X:%02X:%02X!\n", m[0], m[1], m[2],
                    m[3], m[4], m[5]);
      if (report.station == update_report::station_event::recorded) {
        VORN_PRINT_AS(UPDATE_NAME, "* record it!\n");
      } else {
        VORN_PRINT_AS(ADD_NAME, "***Error, statistics list is full!\n");
        VORN_PRINT_AS(UPDATE_NAME, "*Error, no free node!\n");
      }
      break;
  }
  if (report.reverse) {
    VORN_PRINT_AS(UPDATE_NAME, "*warning, reverse, tsf_last=%llu, report_tsf=%llu\n",
                  static_cast<unsigned long long>(report.tsf_last), static_cast<unsigned long long>(h.RX_time));
  }
}

// A reversed range means the whole table. An end past the table is clamped. Example: (5, 3) dumps
// every slot; (3, 100) dumps from 3 to VORN_CSI_STA_NODES. Framing lines appear only when more
// than 15 slots are covered.
void print_dump(const vorn_csi_statistics_table& t, std::uint32_t start, std::uint32_t end) {
  if (start > end) {
    start = 0;
    end = VORN_CSI_STA_NODES;
  }
  if (end > static_cast<std::uint32_t>(VORN_CSI_STA_NODES)) end = VORN_CSI_STA_NODES;
  if (start > end) start = end;
  const bool whole = end - start > 15;
  if (whole) VORN_TEXT("\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
  // The table-wide counters are printed in every dump, including the single-node dump made on
  // deletion.
  if (t.missing != 0 || t.duplicate != 0) {
    VORN_PRINT_AS(DUMP_NAME, "***Warning, all_STAs_packets: missing=%d, duplicate=%d\n", static_cast<int>(t.missing),
                  static_cast<int>(t.duplicate));
  }
  for (std::uint32_t slot = start; slot < end; ++slot) {
    // Nodes pending deletion keep their MAC, so they are still dumped.
    if (!mac_equal(t.node[slot].mac, kZeroMac)) dump_node(t.node[slot]);
  }
  if (whole) VORN_TEXT("<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
}

}  // namespace

std::int32_t vorn_csi_statistics_node_add(const std::uint8_t* mac, std::int32_t mode, std::int32_t period,
                                          std::int32_t duration) {
  // Returns -1 on a null MAC, -2 when the table is full, otherwise the slot.
  if (!mac) {
    VORN_PRINT("***Error, invalid parameters!\n");
    return -1;
  }
  std::int32_t slot;
  {
    std::lock_guard guard(g_stats.lock);
    slot = add_node(g_stats.table, mac, mode, period, duration);
  }
  if (slot < 0) VORN_PRINT("***Error, statistics list is full!\n");
  return slot;
}

// The first node with this MAC is handled. A live node only gets used 0 and a lower count, keeping
// its stats until add_node reuses the slot. A node already at used 0 is cleared entirely. Returns
// -1 on null and -2 when nothing matched.
std::int32_t vorn_csi_statistics_node_del(const std::uint8_t* mac) {
  if (!mac) {
    VORN_PRINT("***Error, invalid parameters!\n");
    return -1;
  }
  int found = -1;
  vorn_csi_statistics_table before_delete;  // what the summary of the deleted station shows
  {
    std::lock_guard guard(g_stats.lock);
    auto& t = g_stats.table;
    for (int slot = 0; slot < VORN_CSI_STA_NODES && found < 0; ++slot) {
      auto& node = t.node[slot];
      if (!mac_equal(node.mac, mac)) continue;
      found = slot;
      // The end time is set before the copy, so the dump shows the monitor span. The copy still
      // shows used as it was before deletion.
      node.app_monitor_end = now_us();
      before_delete = t;
      if (node.used != 0) {
        node.used = 0;
        --t.count;
      } else {
        node = {};
      }
    }
  }
  if (found < 0) {
    VORN_PRINT("***Error, can't find the STA for %02X:%02X:%02X:%02X:%02X:%02X!\n", mac[0], mac[1], mac[2], mac[3],
               mac[4], mac[5]);
    return -2;
  }
  // Only the deleted slot is dumped, from the copy.
  print_dump(before_delete, static_cast<std::uint32_t>(found), static_cast<std::uint32_t>(found) + 1);
  return 0;
}

std::int32_t vorn_csi_statistics_node_update(const std::uint8_t* record, std::uint32_t length) {
  if (!record) {
    VORN_PRINT("***Error, invalid pkt!\n");
    return -1;
  }
  if (length < VORN_CSI_HEADER_LEN) {  // also refuses 0: the header is read whole
    VORN_PRINT("***Error, invalid pkt_len!\n");
    return -2;
  }
  const vorn_csi_header h = vorn_csi_header_load(record);
  // Records with an all-zero peer are refused before the lock, so they affect neither the running
  // number nor any node.
  if (mac_equal(h.peer_mac, kZeroMac)) {
    VORN_PRINT("*Warning, skip invalid MAC!\n");
    return -3;
  }
  update_report report;
  {
    std::lock_guard guard(g_stats.lock);
    update_node(g_stats.table, h, length, report);
  }
  print_update_report(report, record, h);
  // A full table still counts the running number and prints its warnings before returning -4.
  return report.station == update_report::station_event::table_full ? -4 : 0;
}

std::int32_t vorn_csi_statistics_dump(std::uint32_t start, std::uint32_t end) {
  // Dumping from a snapshot keeps the lock free while lines are printed.
  print_dump(vorn_csi_statistics_snapshot(), start, end);
  return 0;
}

// Clears every node and also the running-number state, so the next record is compared with
// nothing.
std::int32_t vorn_csi_statistics_reset() {
  std::lock_guard guard(g_stats.lock);
  g_stats.table = {};
  return 0;
}

// Returns the table by value, copied under the lock.
vorn_csi_statistics_table vorn_csi_statistics_snapshot() {
  std::lock_guard guard(g_stats.lock);
  return g_stats.table;
}
