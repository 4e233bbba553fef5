// Capture session: logging, device bring-up and the receive path as one unit.
#include "vorn/csi_session.h"

#include <csignal>

#include "vorn/csi_device.h"
#include "vorn/csi_receive.h"
#include "vorn/csi_util.h"
#include "vorn/csi_capture_internal.h"

namespace {

vorn_csi_session_state g_session{0, {0}, -1, -1};

void install_sigint_handler() {
  struct sigaction sa {};
  sa.sa_handler = vorn_csi_sigint_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

vorn_csi_session_state& _vorn_csi_session_state() { return g_session; }

void vorn_csi_sigint_handler(int) { g_session.interrupt_count.fetch_add(1); }

uint32_t vorn_csi_interrupt_count() { return g_session.interrupt_count.load(); }

int32_t vorn_csi_init(const char* itf_name, uint8_t bandwidth, uint32_t peer_qty, uint32_t rx_mode,
                      const char* sysfs_name, const char* ip_addr, uint16_t port, vorn_csi_rx_callback callback,
                      void* user_data) {
  if (g_session.initialized != 0) {
    VORN_PRINT("***Error, already initialized!\n");
    return -1;
  }
  if (vorn_csi_util_init(nullptr, nullptr) != 0) {
    VORN_PRINT("***Error, failed to init uitl!\n");
    return -1;
  }
  if (vorn_csi_device_init(itf_name, bandwidth, peer_qty) < 0) {
    VORN_PRINT("***Error, failed to init the CSI with pItf_name='%s' and peer_qty=%d!\n",
               itf_name != nullptr ? itf_name : "", static_cast<int>(peer_qty));
    // A bring-up that failed after switching power save off leaves saved
    // states behind: put them back (nothing is saved when the check failed).
    _vorn_csi_device_restore();
    vorn_csi_util_deinit();
    return -2;
  }
  if (vorn_csi_data_init(rx_mode, sysfs_name, ip_addr, port, callback, user_data) < 0) {
    VORN_PRINT("***Error, failed to set RX MODE!\n");
    // The session is not up yet, so the guarded shut-down would refuse:
    // put the device back directly.
    _vorn_csi_device_restore();
    vorn_csi_util_deinit();
    return -3;
  }
  g_session.interrupt_count.store(0);
  install_sigint_handler();
  g_session.initialized = 1;
  return 0;
}

int32_t vorn_csi_deinit() {
  if (g_session.initialized == 0) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  g_session.interrupt_count.store(VORN_CSI_INTERRUPT_CLOSING);
  if (vorn_csi_data_deinit() < 0) VORN_PRINT("***Error, failed to deinit the data module!\n");
  if (vorn_csi_device_deinit() < 0) VORN_PRINT("***Error, failed to deinit the device!\n");
  const int32_t ret = vorn_csi_util_deinit();
  g_session.initialized = 0;
  return ret;
}
