// Driver command channel: private ioctl transport, named-variable framing and
// the CSI commands.
#include "vorn/csi_cmd.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "vorn/csi_util.h"
#include "vorn/csi_statistics.h"

namespace {

// Sends named variables to the wireless driver or firmware through a private ioctl and builds the
// CSI commands on top of it. vorn_qdv_cmd puts the lowercase variable name and the payload into
// one message, and _vorn_qdv_ioctl delivers it over a datagram socket opened for that call; a get
// copies the answer back into the payload. g_cmd holds the interface that is used when none is
// given, and the ecsi flag that selects between the extended and the legacy variable names and
// record layouts.
constexpr unsigned long kIoctlPrivate = 0x89F0;  // SIOCDEVPRIVATE
constexpr size_t kItfNameMax = 63;
constexpr size_t kStaRecordSize = 1024;
constexpr uint32_t kEcsiAddFixed = 26;
constexpr uint32_t kLegacyAddSize = 24;
constexpr uint32_t kLegacyListEntry = 20;
constexpr uint32_t kMinExtraValue = 40;
// List capacity asked for when stopping every session.
constexpr uint32_t kStopAllCapacity = 17;
// Period passed on removal; the removal path of vorn_cmd_csi_sta_set does not send it.
constexpr uint32_t kRemovePeriod = 0xFFFFFFFF;
constexpr uint8_t kLegacyTriggerMode = 2;
// Trigger modes with any of these bits are active and need a period of at least 2.
constexpr uint8_t kActiveTriggerBits = 0x0F;
constexpr uint8_t kCsiConfigFlag = 1;
constexpr uint8_t kDataHeaderVersion = 2;
constexpr uint32_t kLegacyAddWord = 4;

struct CmdState {
  char itf_name[kItfNameMax + 1] = "wlan0";
  int32_t ecsi = 1;
  // Station add/remove record; module-wide, so add/remove run on one thread only.
  std::array<uint8_t, kStaRecordSize> sta_record{};
};
CmdState g_cmd;

template <typename T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
template <typename T>
T get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A list answer never claims more entries than the caller's buffer holds.
uint32_t hold_count_to(uint8_t* list, uint32_t capacity) {
  // The first word of a list is the caller's capacity on the way in and the entry count on the way
  // out.
  const uint32_t count = std::min(get<uint32_t>(list), capacity);
  put<uint32_t>(list, count);
  return count;
}

bool mac_is_zero(const uint8_t* mac) {
  return std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0; });
}

int32_t get_var(const char* name, void* payload, uint32_t len) {
  return vorn_qdv_cmd(nullptr, QDV_CMD_GET_VAR, name, payload, &len);
}

// Turns the 20-byte legacy entries into 28-byte ones in place, last first, so
// that no entry is overwritten before it has been read.
void widen_legacy_list(uint8_t* list, uint32_t count) {
  // Each widened entry is larger than a legacy one, so writing slot i touches only legacy slots i
  // and later, which are already read.
  for (uint32_t i = count; i-- > 0;) {
    const uint8_t* legacy = list + 4 + kLegacyListEntry * i;
    uint8_t mac[6];
    std::memcpy(mac, legacy, 6);
    // Legacy layout: MAC at 0, period at 12, method in the low byte of the word at 16.
    const uint32_t period = get<uint32_t>(legacy + 12);
    const uint8_t method = static_cast<uint8_t>(get<uint32_t>(legacy + 16) & 0xFF);
    vorn_csi_trigger_entry entry{};
    std::memcpy(entry.mac, mac, 6);
    entry.trigger_mode = kLegacyTriggerMode;
    entry.active_method = method;
    entry.period = period;
    entry.chanspec_count = 1;
    std::memcpy(list + 4 + sizeof entry * i, &entry, sizeof entry);
  }
}

uint32_t build_ecsi_add(uint8_t* rec, uint8_t mode, uint8_t method, const vorn_fc_mask* mask, uint32_t period,
                        uint32_t extra_value, const vorn_chanspec_list* chanspecs) {
  // Record layout: MAC at 0 (set by the caller), mode at 6, method at 7, mask at 8, period at 16,
  // extra value at 20, count at 24, then 2-byte chanspecs from 26. Example: 3 chanspecs give 26 +
  // 6 = 32 bytes.
  const uint16_t n = chanspecs != nullptr ? static_cast<uint16_t>(chanspecs->count) : 0;
  rec[6] = mode;
  rec[7] = method;
  if (mask != nullptr) std::memcpy(rec + 8, mask, sizeof *mask);
  put<uint32_t>(rec + 16, period);
  // Extra values below 40 are raised to 40.
  put<uint32_t>(rec + 20, std::max(extra_value, kMinExtraValue));
  put<uint16_t>(rec + 24, n);
  for (uint16_t i = 0; i < n; ++i) put<uint16_t>(rec + kEcsiAddFixed + 2 * i, chanspecs->chanspecs[i]);
  return kEcsiAddFixed + 2u * n;
}

uint32_t build_legacy_add(uint8_t* rec, uint8_t method, uint32_t period, uint32_t duration) {
  put<uint32_t>(rec + 8, kLegacyAddWord);
  put<uint32_t>(rec + 12, period);
  put<uint32_t>(rec + 16, method);
  put<uint32_t>(rec + 20, duration);
  return kLegacyAddSize;
}

}  // namespace

int32_t _vorn_qdv_ioctl(const char* itf_name, vorn_qdv_ioctl_req* req) {
  if (itf_name == nullptr || req == nullptr) {
    VORN_PRINT("***Error, invalid parameters!\n");
    return -1;
  }
  ifreq ifr{};
  // ifr is zeroed, so copying at most IFNAMSIZ - 1 bytes keeps the name terminated.
  std::strncpy(ifr.ifr_name, itf_name, IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(req);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    VORN_PRINT("***Error, create socket fail, errno=%d(%s)\n", errno, std::strerror(errno));
    return -2;
  }
  // Returns the ioctl's own result on success and -3 on failure; the socket is closed either way.
  int32_t ret = ioctl(fd, kIoctlPrivate, &ifr);
  if (ret < 0) {
    VORN_PRINT("*Warning, IOCTL fail, ret=%d, errno=%d(%s)\n", ret, errno, std::strerror(errno));
    ret = -3;
  }
  close(fd);
  return ret;
}

int32_t vorn_qdv_cmd(const char* itf_name, uint32_t cmd, const char* var_name, void* payload, uint32_t* len) {
  if (payload == nullptr || len == nullptr || *len == 0) {
    VORN_PRINT("***Error, invalid parameters!\n");
    return -1;
  }
  // A null or empty name falls back to the interface set by vorn_qdv_set_interface, which starts
  // as "wlan0".
  const char* itf = (itf_name != nullptr && itf_name[0] != '\0') ? itf_name : g_cmd.itf_name;
  if (itf[0] == '\0') {
    VORN_PRINT("*Error, can't get valid pItf_name\n");
    return -2;
  }
  const size_t name_size = var_name != nullptr ? std::strlen(var_name) + 1 : 0;
  // Example: "csi_config" takes 11 bytes with its terminator, and a 16-byte payload makes 27, plus
  // 1, against QDV_MSG_BUF_SIZE.
  if (name_size + *len + 1 > QDV_MSG_BUF_SIZE) {
    VORN_PRINT("***Error, write buffer not enough!\n");
    return -3;
  }
  std::array<uint8_t, QDV_MSG_BUF_SIZE> msg{};
  // The message is zeroed, so the name's terminator comes from the fill, and the payload follows
  // right after it.
  for (size_t i = 0; i + 1 < name_size; ++i) {
    const char ch = var_name[i];
    msg[i] = static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  }
  std::memcpy(msg.data() + name_size, payload, *len);

  const bool set = (cmd & QDV_CMD_SET) != 0;
  vorn_qdv_ioctl_req req{};
  // Only the low 16 bits of cmd go to the driver. The SET and FW flags set the direction and the
  // target magic.
  req.cmd = cmd & 0xFFFF;
  req.buf = msg.data();
  req.len = static_cast<uint32_t>(name_size + *len);
  req.set = set ? 1 : 0;
  req.driver = (cmd & QDV_CMD_FW) != 0 ? QDV_MAGIC_FW : QDV_MAGIC_DRIVER;
  const int32_t ret = _vorn_qdv_ioctl(itf, &req);
  if (ret < 0) {
    VORN_PRINT("*Warning, %s cmd=%s fail, ret=%d\n", set ? "set" : "get", var_name != nullptr ? var_name : "", ret);
    return ret;
  }
  if (!set) {
    *len = std::min(req.len, *len);
    std::memcpy(payload, msg.data(), *len);
  }
  return ret;
}

int32_t vorn_qdv_set_interface(const char* itf_name) {
  if (itf_name == nullptr || itf_name[0] == '\0') return -1;
  // Names longer than 63 bytes are cut, and the last byte always stays a terminator.
  std::strncpy(g_cmd.itf_name, itf_name, kItfNameMax);
  g_cmd.itf_name[kItfNameMax] = '\0';
  return 0;
}

int32_t vorn_qdv_set_ecsi_mode(int32_t flag) {
  g_cmd.ecsi = flag;
  return 0;
}

const char* vorn_qdv_interface() { return g_cmd.itf_name; }
int32_t vorn_qdv_ecsi_mode() { return g_cmd.ecsi; }

int32_t vorn_cmd_config_data_mode(int32_t rx_mode, const char* ip_addr, uint16_t port) {
  // Record: mode at 0, config flag at 4, header version at 5, port at 6 in host order, address at
  // 8 as inet_addr returns it, and bytes 12 to 15 zero. A null address sends 0.
  std::array<uint8_t, 16> rec{};
  put<uint32_t>(&rec[0], static_cast<uint32_t>(rx_mode));
  rec[4] = kCsiConfigFlag;
  rec[5] = kDataHeaderVersion;
  put<uint16_t>(&rec[6], port);
  put<uint32_t>(&rec[8], ip_addr != nullptr ? inet_addr(ip_addr) : 0);
  uint32_t len = rec.size();
  const int32_t ret = vorn_qdv_cmd(nullptr, QDV_CMD_CSI_CONFIG, "csi_config", rec.data(), &len);
  if (ret < 0) {
    VORN_PRINT("***failed to set access, mode=%d, data_header_version=%d, ret=%d\n", rx_mode, kDataHeaderVersion, ret);
  }
  return ret;
}

int32_t vorn_cmd_assoc_list(void* list) {
  if (list == nullptr) {
    VORN_PRINT("***Error, invalid parameter!\n");
    return -1;
  }
  auto* bytes = static_cast<uint8_t*>(list);
  const uint32_t capacity = get<uint32_t>(bytes);
  // Asks for a 4-byte count plus 6 bytes per MAC for the caller's capacity, capped at UINT32_MAX.
  uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(4 + 6ull * capacity, UINT32_MAX));
  const int32_t ret = vorn_qdv_cmd(nullptr, QDV_CMD_ASSOC_LIST, nullptr, list, &len);
  if (ret < 0) {
    VORN_PRINT("***failed to get assoc list, ret=%d\n", ret);
    return -2;
  }
  hold_count_to(bytes, capacity);
  return ret;
}

int32_t vorn_cmd_csi_qdv_cap(uint8_t* cap) {
  if (cap == nullptr) {
    VORN_PRINT("Invalid parameter, pCap=0x%p\n", static_cast<void*>(cap));
    return -1;
  }
  uint32_t len = 1;
  // A failed query is not an error here: the capability reads as 0 and the call returns 0.
  if (vorn_qdv_cmd(nullptr, QDV_CMD_DRIVER_GET, "csi_version", cap, &len) < 0) *cap = 0;
  return 0;
}

int32_t vorn_cmd_csi_fw_cap(vorn_csi_fw_cap* cap) {
  if (cap == nullptr) {
    VORN_PRINT("Invalid parameter, pCap=0x%p\n", static_cast<void*>(cap));
    return -1;
  }
  // The extended capability is tried first; the 3-byte legacy answer is the fallback.
  int32_t ret = get_var("ecsi_cap", cap, sizeof *cap);
  if (ret >= 0) return ret;
  VORN_PRINT("try to get the legacy capability...\n");
  std::array<uint8_t, 3> legacy{};
  ret = get_var("csi_cap", legacy.data(), legacy.size());
  if (ret < 0) {
    VORN_PRINT("***failed to get capability, ret=%d\n", ret);
    return -2;
  }
  *cap = vorn_csi_fw_cap{0, 3, 0x04, legacy[1], legacy[2]};
  return ret;
}

int32_t vorn_cmd_csi_trigger_list(void* list) {
  if (list == nullptr) {
    VORN_PRINT("***Error, invalid parameter!\n");
    return -1;
  }
  auto* bytes = static_cast<uint8_t*>(list);
  const uint32_t capacity = get<uint32_t>(bytes);
  // Computed in 64 bits so a large capacity cannot wrap before the UINT32_MAX cap.
  const uint64_t want = 4 + uint64_t{sizeof(vorn_csi_trigger_entry)} * capacity;
  const bool ecsi = g_cmd.ecsi > 0;
  const int32_t ret =
      get_var(ecsi ? "ecsi_list" : "csi_list", list, static_cast<uint32_t>(std::min<uint64_t>(want, UINT32_MAX)));
  if (ret < 0) {
    VORN_PRINT("***failed to get %s, ret=%d\n", ecsi ? "ecsi_list" : "csi_list", ret);
    return -2;
  }
  const uint32_t count = hold_count_to(bytes, capacity);
  // Legacy lists are rewritten into the extended entry layout, so callers always read one format.
  if (!ecsi) widen_legacy_list(bytes, count);
  return ret;
}

int32_t vorn_cmd_csi_sta_set(const char* itf_name, const uint8_t* mac, uint8_t trigger_mode, uint8_t active_method,
                             const vorn_fc_mask* mask, uint32_t period, uint32_t duration,
                             const vorn_chanspec_list* chanspecs, uint32_t extra_value) {
  if (itf_name == nullptr || mac == nullptr) {
    VORN_PRINT("***Error, invalid parameters!\n");
    return -1;
  }
  // A mode with active bits and a period of 0 or 1 is refused before anything is sent.
  if ((trigger_mode & kActiveTriggerBits) != 0 && period < 2) {
    VORN_PRINT("***Error, invalid period=%d for active CSI trigger!\n", static_cast<int>(period));
    return -2;
  }
  if (chanspecs != nullptr && chanspecs->count > static_cast<uint32_t>(VORN_CHANSPEC_LIST_MAX)) {
    VORN_PRINT("***Error, too many chanspecs=%u!\n", chanspecs->count);
    return -2;
  }
  uint8_t* rec = g_cmd.sta_record.data();
  // The shared record is cleared for each call, so nothing from an earlier add is sent. A removal
  // sends only the 6-byte MAC.
  g_cmd.sta_record.fill(0);
  std::memcpy(rec, mac, 6);
  const bool ecsi = g_cmd.ecsi > 0;
  const char* name = nullptr;
  uint32_t len = 6;
  if (trigger_mode != 0) {
    VORN_PRINT(
        "try to set periodic csi for %02X:%02X:%02X:%02X:%02X:%02X with trigger_mode=%d, method=%d, mask=0x%p, "
        "period=%d, duration=%d\n",
        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], trigger_mode, active_method, static_cast<const void*>(mask),
        static_cast<int>(period), static_cast<int>(duration));
    if (ecsi) {
      name = "ecsi_add";
      len = build_ecsi_add(rec, trigger_mode, active_method, mask, period, extra_value, chanspecs);
    } else {
      // The legacy add uses "csi" when a period is given and "csi_trig" for a period of 0.
      name = period != 0 ? "csi" : "csi_trig";
      len = build_legacy_add(rec, active_method, period, duration);
    }
    // Statistics are updated before the command is sent, whatever its outcome.
    vorn_csi_statistics_node_add(mac, trigger_mode, static_cast<int32_t>(period), static_cast<int32_t>(duration));
  } else {
    VORN_PRINT("try to remove csi for %02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    name = ecsi ? "ecsi_del" : "csi_del";
    vorn_csi_statistics_node_del(mac);
  }
  const int32_t ret = vorn_qdv_cmd(itf_name, QDV_CMD_SET_VAR, name, rec, &len);
  if (ret < 0) {
    VORN_PRINT(
        "*failed to execute %s for %02X:%02X:%02X:%02X:%02X:%02X with with trigger_mode=%d, active_method=%d, "
        "trigger_mask=0x%p, period=%d, duration=%d, pCH_list=0x%p, ret=%d\n",
        name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], trigger_mode, active_method,
        static_cast<const void*>(mask), static_cast<int>(period), static_cast<int>(duration),
        static_cast<const void*>(chanspecs), ret);
  }
  return ret;
}

int32_t vorn_cmd_csi_trigger(const uint8_t* mac, uint8_t trigger_mode, uint8_t active_method, const vorn_fc_mask* mask,
                             uint32_t period, uint32_t duration, const vorn_chanspec_list* chanspecs,
                             uint32_t extra_value) {
  if (mac == nullptr) {
    VORN_PRINT("***Error, invalid parameter!\n");
    return -1;
  }
  // Always uses the module's interface, and turns any failure into -2.
  const int32_t ret = vorn_cmd_csi_sta_set(g_cmd.itf_name, mac, trigger_mode, active_method, mask, period, duration,
                                           chanspecs, extra_value);
  if (ret < 0) {
    VORN_PRINT(
        "***Error, failed to tirgger CSI for %02X:%02X:%02X:%02X:%02X:%02X with trigger_mode=%d, active_method=%d, "
        "trigger_mask=0x%p, period=%d, duration=%d, pCH_list=0x%p, ret=%d\n",
        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], trigger_mode, active_method, static_cast<const void*>(mask),
        static_cast<int>(period), static_cast<int>(duration), static_cast<const void*>(chanspecs), ret);
    return -2;
  }
  return ret;
}

int32_t vorn_csi_sta_trigger(const uint8_t* mac, uint8_t trigger_mode, uint8_t active_method, const vorn_fc_mask* mask,
                             uint32_t period, uint32_t duration, const vorn_chanspec_list* chanspecs,
                             uint32_t extra_value) {
  return vorn_cmd_csi_trigger(mac, trigger_mode, active_method, mask, period, duration, chanspecs, extra_value);
}

int32_t vorn_csi_sta_remove(const uint8_t* mac) {
  return vorn_cmd_csi_trigger(mac, 0, 0, nullptr, kRemovePeriod, 0, nullptr, 0);
}

int32_t vorn_cmd_csi_stop_all() {
  alignas(4) std::array<uint8_t, QDV_MSG_BUF_SIZE> buf{};
  // The first word of the list buffer is its capacity, as vorn_cmd_csi_trigger_list expects.
  put<uint32_t>(buf.data(), kStopAllCapacity);
  if (vorn_cmd_csi_trigger_list(buf.data()) < 0) {
    VORN_PRINT("***Error, fail to get session list!\n");
    return -3;
  }
  const uint32_t count = get<uint32_t>(buf.data());
  int32_t ret = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* mac = buf.data() + 4 + sizeof(vorn_csi_trigger_entry) * i;
    // Entries with an all-zero MAC are skipped.
    if (mac_is_zero(mac)) continue;
    uint8_t sta[6];
    std::memcpy(sta, mac, 6);
    ret = vorn_cmd_csi_trigger(sta, 0, 0, nullptr, kRemovePeriod, 0, nullptr, 0);
    if (ret < 0) {
      VORN_PRINT("***Error, fail to del STA!\n");
      ret = -4;
    }
  }
  return ret;
}
