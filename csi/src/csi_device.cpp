// Device bring-up and shut-down through the driver command channel.
#include "vorn/csi_device.h"

#include <array>

#include "vorn/csi_cmd.h"
#include "vorn/csi_session.h"
#include "vorn/csi_util.h"
#include "vorn/csi_capture_internal.h"

namespace {

// Brings a device up for CSI capture and later puts it back, using driver commands on a named
// interface. vorn_csi_device_init checks firmware and driver capability. It then records the
// current power-save and radio states in the shared session state, forces power save off and the
// radio up, and stops any running capture. _vorn_csi_device_restore writes back whichever states
// were recorded, and vorn_csi_device_deinit stops capture before calling it. A saved value of
// kNothingSaved means there is nothing to restore, so a state that could not be read, or was
// already as wanted, is left alone.
constexpr uint32_t kVersionLen = 256;
constexpr int32_t kNothingSaved = -1;
constexpr int32_t kRadioIsUp = 1;
constexpr int32_t kPowerSaveOff = 0;
constexpr const char* kEmptyName = "";

// Pairs the command's return code with the integer it read. value starts at 0 in get_int, so it
// stays 0 unless the command fills it.
struct IntAnswer {
  int32_t ret;
  int32_t value;
};

IntAnswer get_int(const char* itf, uint32_t cmd, const char* name) {
  int32_t value = 0;
  uint32_t len = sizeof value;
  const int32_t ret = vorn_qdv_cmd(itf, cmd, name, &value, &len);
  return {ret, value};
}

int32_t set_int(const char* itf, uint32_t cmd, const char* name, int32_t value) {
  uint32_t len = sizeof value;
  return vorn_qdv_cmd(itf, cmd, name, &value, &len);
}

// Reads a version text into a zeroed buffer; the answer is kept NUL-terminated.
int32_t get_version(const char* itf, uint32_t cmd, const char* name, std::array<char, kVersionLen>& text) {
  text.fill(0);
  uint32_t len = kVersionLen;
  const int32_t ret = vorn_qdv_cmd(itf, cmd, name, text.data(), &len);
  // Forces a terminator in the last byte even when the answer fills all 256 bytes, so printing it
  // with %s stops inside the buffer.
  text.back() = '\0';
  return ret;
}

void save_and_disable_power_save(const char* itf, vorn_csi_session_state& s) {
  // Cleared first so that a failed read leaves nothing to restore; power save is still switched
  // off below either way.
  s.saved_power_save = kNothingSaved;
  const IntAnswer pm = get_int(itf, QDV_CMD_GET_PM, nullptr);
  if (pm.ret < 0) {
    VORN_PRINT("***failed to get FW PM state, ret=%d\n", pm.ret);
  } else {
    s.saved_power_save = pm.value;
  }
  const int32_t ret = set_int(itf, QDV_CMD_SET_PM, nullptr, kPowerSaveOff);
  if (ret < 0) VORN_PRINT("***failed to set FW PM state, ret=%d\n", ret);
}

int32_t save_and_raise_radio(const char* itf, vorn_csi_session_state& s) {
  s.saved_radio_up = kNothingSaved;
  const IntAnswer radio = get_int(itf, QDV_CMD_GET_RADIO_UP, kEmptyName);
  if (radio.ret < 0) {
    VORN_PRINT("***failed to get radio up state, ret=%d\n", radio.ret);
  } else {
    s.saved_radio_up = radio.value;
  }
  // If the radio is already up, nothing is saved, so restore will not touch it. The read's return
  // code becomes the result.
  if (radio.ret >= 0 && radio.value == kRadioIsUp) {
    s.saved_radio_up = kNothingSaved;
    return radio.ret;
  }
  const int32_t ret = set_int(itf, QDV_CMD_RADIO_UP, kEmptyName, kRadioIsUp);
  if (ret < 0) VORN_PRINT("***failed to set radio up state, ret=%d\n", ret);
  return ret;
}

// Writes a saved state back on the default interface; a success empties the
// saved state, a failure keeps it for the next attempt.
int32_t restore_saved(int32_t& saved, uint32_t cmd, const char* name) {
  const int32_t ret = set_int(nullptr, cmd, name, saved);
  if (ret >= 0) saved = kNothingSaved;
  return ret;
}

}  // namespace

// Returns -3 only when the requested bandwidth mask has a bit the firmware lacks; otherwise it
// returns 0, even when the version or capability reads fail. E.g. requesting 0x6 against firmware
// 0x3 leaves 0x4 in bandwidth & ~cap.bandwidth, which gives -3.
int32_t vorn_csi_check_capability(const char* itf_name, uint8_t bandwidth, uint32_t peer_qty) {
  std::array<char, kVersionLen> text{};
  int32_t ret = get_version(itf_name, QDV_CMD_GET_VAR, "ver", text);
  if (ret < 0) {
    VORN_PRINT("***failed to get FW version, ret=%d\n", ret);
  } else {
    VORN_PRINT("FW Version '%s' \n", text.data());
    // The interface is recorded only when the firmware version answer succeeds.
    vorn_qdv_set_interface(itf_name);
  }
  ret = get_version(itf_name, QDV_CMD_DRIVER_GET, "version", text);
  if (ret < 0) {
    VORN_PRINT("***failed to get the QDV driver version, ret=%d\n", ret);
  } else {
    VORN_PRINT("QDV driver Version '%s' \n", text.data());
  }
  vorn_csi_fw_cap cap{};
  ret = vorn_cmd_csi_fw_cap(&cap);
  if (ret < 0) {
    VORN_PRINT("***failed to get FW capability, ret=%d\n", ret);
    return 0;
  }
  int32_t result = 0;
  if ((bandwidth & ~cap.bandwidth) != 0) {
    VORN_PRINT("***Error, bandwidth not supported, bw=0x%X, reqired=0x%X\n", cap.bandwidth, bandwidth);
    result = -3;
  } else if (peer_qty > cap.max_peers) {
    VORN_PRINT(
        "*Warning, upper layer may trigger %d, but bottom layer max_peer=%d is not fulfilled, however let it go\n",
        static_cast<int>(peer_qty), cap.max_peers);
  }
  // Runs even after a bandwidth error, so the ECSI mode always follows the firmware capability.
  vorn_qdv_set_ecsi_mode(cap.ecsi != 0 ? 1 : 0);
  uint8_t qdv_version = 0;
  vorn_cmd_csi_qdv_cap(&qdv_version);
  return result;
}

// Returns -1 when already initialized, -2 when the capability check fails, and otherwise the radio
// step's code. Power-save failures are only logged.
int32_t vorn_csi_device_init(const char* itf_name, uint8_t bandwidth, uint32_t peer_qty) {
  vorn_csi_session_state& s = _vorn_csi_session_state();
  if (s.initialized != 0) {
    VORN_PRINT("***Error, already initialized!\n");
    return -1;
  }
  // States saved by an earlier bring-up are not this one's to restore.
  s.saved_power_save = kNothingSaved;
  s.saved_radio_up = kNothingSaved;
  const char* itf = itf_name;
  if (itf == nullptr || itf[0] == '\0') {
    itf = VORN_CSI_DEFAULT_ITF;
    VORN_PRINT("*Warning, adopt default pItf_name='%s'\n", itf);
  }
  // A peer count of zero is treated as one before the capability check.
  if (peer_qty == 0) peer_qty = 1;
  if (vorn_csi_check_capability(itf, bandwidth, peer_qty) != 0) {
    VORN_PRINT("***Error, fail to check driver capability!\n");
    return -2;
  }
  save_and_disable_power_save(itf, s);
  const int32_t ret = save_and_raise_radio(itf, s);
  // Stops any capture left running, whatever the radio step returned.
  vorn_cmd_csi_stop_all();
  return ret;
}

// Each saved state is tried on its own. The returned code is that of the last one tried, so a
// power-save failure followed by a good radio restore returns 0. When nothing was saved, it
// returns 0.
int32_t _vorn_csi_device_restore() {
  vorn_csi_session_state& s = _vorn_csi_session_state();
  int32_t ret = 0;
  if (s.saved_power_save != kNothingSaved) {
    ret = restore_saved(s.saved_power_save, QDV_CMD_SET_PM, nullptr);
    if (ret < 0) VORN_PRINT("***failed to recover FW PM state, ret=%d\n", ret);
  }
  if (s.saved_radio_up != kNothingSaved) {
    ret = restore_saved(s.saved_radio_up, QDV_CMD_RADIO_UP, kEmptyName);
    if (ret < 0) VORN_PRINT("***failed to recover radio up state, ret=%d\n", ret);
  }
  return ret;
}

int32_t vorn_csi_device_deinit() {
  if (_vorn_csi_session_state().initialized == 0) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  // Capture stops before the radio and power save go back to their earlier states.
  vorn_cmd_csi_stop_all();
  return _vorn_csi_device_restore();
}
