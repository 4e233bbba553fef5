// The status line's text from a statistics table and the receive counters.
#include <gtest/gtest.h>

#include <cstring>

#include "status.h"

namespace {

vorn_csi_statistics_node station(uint8_t last, uint32_t qty, uint32_t bad) {
  vorn_csi_statistics_node n{};
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0xAB, last};
  std::memcpy(n.mac, mac, 6);
  n.packet_qty = qty;
  n.bad = bad;
  return n;
}

TEST(CaptureStatus, LineShowsEveryStationInTableOrderAndTheSharedCounts) {
  vorn_csi_statistics_table t{};
  t.node[0] = station(0x01, 1200, 3);
  t.node[2] = station(0x0F, 7, 0);  // a free slot between stations is skipped
  t.node[2].used = 0;               // removed stations keep their counts
  t.missing = 4;
  t.duplicate = 1;
  const vorn_csi_data_counters rx{10, 1000, 2, 0};
  EXPECT_EQ(capture_status_text(12.04, 243.4, t, rx),
            "12.0 s, 243 records/s; 02:00:00:00:AB:01 received 1200 bad 3; 02:00:00:00:AB:0F received 7 bad 0; "
            "all stations lost 4 duplicated 1 cut 2");
  EXPECT_EQ(capture_status_total(t), 1207u);
}

TEST(CaptureStatus, NoStationYet) {
  const vorn_csi_statistics_table t{};
  EXPECT_EQ(capture_status_text(0.0, 0.0, t, vorn_csi_data_counters{}),
            "0.0 s, 0 records/s; all stations lost 0 duplicated 0 cut 0");
}

}  // namespace
