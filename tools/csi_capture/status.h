// The capture client's status line: elapsed time, record rate and, from the
// library's per-station statistics, what each station delivered.
#pragma once

#include <cstdint>
#include <string>

#include "vorn/csi_receive.h"
#include "vorn/csi_statistics.h"

// Records counted over all stations of the table.
uint64_t capture_status_total(const vorn_csi_statistics_table& table);

// One line without its line feed, for example
// "12.0 s, 243 records/s; 02:00:00:00:00:01 received 1200 bad 0; all stations lost 0 duplicated 0 cut 0".
// Stations appear in table order; lost and duplicated records are counted by
// the firmware's running number, which is shared by all stations.
std::string capture_status_text(double elapsed_s, double records_per_s, const vorn_csi_statistics_table& table,
                                const vorn_csi_data_counters& receive);
