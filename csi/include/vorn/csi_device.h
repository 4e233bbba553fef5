// Device bring-up and shut-down: capability check, power save off, radio up,
// stale trigger sessions removed; the saved states are put back on the way out.
#pragma once

#include <cstdint>

inline constexpr const char* VORN_CSI_DEFAULT_ITF = "wlan0";

// Returns 0, or -3 when a required bandwidth is missing.
int32_t vorn_csi_check_capability(const char* itf_name, uint8_t bandwidth, uint32_t peer_qty);
// Returns the last radio command's result, -1 session already up, -2 capability check failed.
int32_t vorn_csi_device_init(const char* itf_name, uint8_t bandwidth, uint32_t peer_qty);
// Returns the last restoring command's result (0 when nothing to restore), -1 when no session is up.
int32_t vorn_csi_device_deinit();
