// Text front ends for the CSI trigger commands: chanspec strings, channel
// lists, 802.11 frame-name lists and station MAC addresses.
#pragma once

#include <cstdint>

// Largest number of chanspecs one trigger command can carry.
inline constexpr int VORN_CHANSPEC_LIST_MAX = 499;

// A count followed by chanspecs; callers pass how many entries they allow.
struct vorn_chanspec_list {
  uint32_t count;
  uint16_t chanspecs[VORN_CHANSPEC_LIST_MAX];
};

// Four subtype masks, indexed by 802.11 frame type (0 mgmt, 1 ctrl, 2 data, 3 ext).
struct vorn_fc_mask {
  uint16_t mask[4];
};

// Chanspec text ("36", "36/80", "6g1", "6u", "40u") to its 16-bit value; 0 when invalid.
uint16_t vorn_csi_util_chanspec_aton(const char* text);

// Appends the chanspecs of a comma or space separated list. Returns the new
// count, -1 bad argument, -2 overlong token, -3 unparsable token, -4 list full.
// Capacities above VORN_CHANSPEC_LIST_MAX are held to it.
int32_t vorn_csi_util_parse_channel_list(const char* text, vorn_chanspec_list* list, int capacity);

// ORs the frame names of a list into the mask. Returns 0, -1 bad argument,
// -2 overlong token. Unknown names are reported and skipped.
int32_t vorn_csi_util_parse_fc_mask_list(const char* text, vorn_fc_mask* mask);

// "aa:bb:cc:dd:ee:ff" to six bytes. Returns 0 or -1.
int32_t vorn_csi_util_mac_string_to_array(const char* text, uint8_t* mac);
