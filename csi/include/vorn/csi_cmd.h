// Driver command channel: the host driver's private ioctl, named-variable
// framing and the CSI commands built on it.
#pragma once

#include <cstdint>

#include "vorn/csi_text_parse.h"

// Command word: bits 0-15 the command number, plus these flags.
inline constexpr uint32_t QDV_CMD_SET = 1u << 16;
inline constexpr uint32_t QDV_CMD_FW = 1u << 23;

inline constexpr uint32_t QDV_MAGIC_FW = 0x14E46C77;
inline constexpr uint32_t QDV_MAGIC_DRIVER = 0x00444944;
inline constexpr uint32_t QDV_MSG_BUF_SIZE = 512;

// Command words used by the library.
inline constexpr uint32_t QDV_CMD_CSI_CONFIG = 0x00010003;  // driver set "csi_config"
inline constexpr uint32_t QDV_CMD_DRIVER_GET = 0x00000002;  // driver get "version", "csi_version"
inline constexpr uint32_t QDV_CMD_ASSOC_LIST = 0x0080009F;  // firmware get, no name
inline constexpr uint32_t QDV_CMD_GET_VAR = 0x00800106;     // firmware get by name
inline constexpr uint32_t QDV_CMD_SET_VAR = 0x00810107;     // firmware set by name
inline constexpr uint32_t QDV_CMD_GET_PM = 0x00800055;
inline constexpr uint32_t QDV_CMD_SET_PM = 0x00810056;
inline constexpr uint32_t QDV_CMD_GET_RADIO_UP = 0x008000A2;
inline constexpr uint32_t QDV_CMD_RADIO_UP = 0x00810002;

// Request record handed to the driver by address (40 bytes on a 64-bit target).
struct vorn_qdv_ioctl_req {
  uint32_t cmd;
  uint32_t pad0;
  void* buf;
  uint32_t len;
  uint32_t set;
  uint32_t used;
  uint32_t needed;
  uint32_t driver;
  uint32_t pad1;
};
static_assert(sizeof(void*) != 8 || sizeof(vorn_qdv_ioctl_req) == 40);

// Firmware CSI capability (5 bytes).
struct vorn_csi_fw_cap {
  uint8_t ecsi;
  uint8_t cap1;
  uint8_t bandwidth;  // bit 0 5 MHz ... bit 6 320 MHz
  uint8_t cap3;
  uint8_t max_peers;
};
static_assert(sizeof(vorn_csi_fw_cap) == 5);

// One trigger session (28 bytes, little-endian, packed as the firmware sends it).
struct __attribute__((packed)) vorn_csi_trigger_entry {
  uint8_t mac[6];
  uint8_t trigger_mode;
  uint8_t active_method;
  vorn_fc_mask mask;
  uint32_t period;
  uint32_t extra_value;
  uint16_t chanspec_count;
  uint16_t chanspec;
};
static_assert(sizeof(vorn_csi_trigger_entry) == 28);

// Trigger-session list: count (preset to the capacity), then the entries.
template <uint32_t N>
struct vorn_csi_trigger_list {
  uint32_t count;
  vorn_csi_trigger_entry entries[N];
};

// Associated stations: count (preset to the capacity), then the MAC addresses.
template <uint32_t N>
struct vorn_assoc_list {
  uint32_t count;
  uint8_t mac[N][6];
};

int32_t _vorn_qdv_ioctl(const char* itf_name, vorn_qdv_ioctl_req* req);
int32_t vorn_qdv_cmd(const char* itf_name, uint32_t cmd, const char* var_name, void* payload, uint32_t* len);
int32_t vorn_qdv_set_interface(const char* itf_name);
int32_t vorn_qdv_set_ecsi_mode(int32_t flag);
// The current default interface name and extended-CSI flag.
const char* vorn_qdv_interface();
int32_t vorn_qdv_ecsi_mode();

int32_t vorn_cmd_config_data_mode(int32_t rx_mode, const char* ip_addr, uint16_t port);
// `list` points at a count preset to the capacity, followed by room for that many MACs.
int32_t vorn_cmd_assoc_list(void* list);
int32_t vorn_cmd_csi_qdv_cap(uint8_t* cap);
int32_t vorn_cmd_csi_fw_cap(vorn_csi_fw_cap* cap);
// `list` points at a count preset to the capacity, followed by room for that many entries.
int32_t vorn_cmd_csi_trigger_list(void* list);
int32_t vorn_cmd_csi_sta_set(const char* itf_name, const uint8_t* mac, uint8_t trigger_mode, uint8_t active_method,
                             const vorn_fc_mask* mask, uint32_t period, uint32_t duration,
                             const vorn_chanspec_list* chanspecs, uint32_t extra_value);
int32_t vorn_cmd_csi_trigger(const uint8_t* mac, uint8_t trigger_mode, uint8_t active_method, const vorn_fc_mask* mask,
                             uint32_t period, uint32_t duration, const vorn_chanspec_list* chanspecs,
                             uint32_t extra_value);
int32_t vorn_csi_sta_trigger(const uint8_t* mac, uint8_t trigger_mode, uint8_t active_method, const vorn_fc_mask* mask,
                             uint32_t period, uint32_t duration, const vorn_chanspec_list* chanspecs,
                             uint32_t extra_value);
int32_t vorn_csi_sta_remove(const uint8_t* mac);
int32_t vorn_cmd_csi_stop_all();
