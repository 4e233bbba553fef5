// Capture session: the entry point for capture clients. Brings up logging,
// the Wi-Fi device and the receive path, and takes them down again.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorn/csi_parser.h"

inline constexpr uint32_t VORN_CSI_INTERRUPT_CLOSING = 255;

struct vorn_csi_session_state {
  uint32_t initialized;
  std::atomic<uint32_t> interrupt_count;  // written by the SIGINT handler
  int32_t saved_power_save;               // -1: nothing to restore
  int32_t saved_radio_up;                 // -1: nothing to restore
};

// Returns 0, -1 already up or logging failed, -2 device bring-up failed,
// -3 receive path failed (device and logging are put back).
int32_t vorn_csi_init(const char* itf_name, uint8_t bandwidth, uint32_t peer_qty, uint32_t rx_mode,
                      const char* sysfs_name, const char* ip_addr, uint16_t port, vorn_csi_rx_callback callback,
                      void* user_data);
// Returns 0, or -1 when no session is up.
int32_t vorn_csi_deinit();
uint32_t vorn_csi_interrupt_count();
void vorn_csi_sigint_handler(int signo);
