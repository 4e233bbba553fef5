// Fuzz target: the library's handling of what the Wi-Fi driver answers.
// Every private ioctl is answered from the input: whether it fails, the
// length the driver reports and the answer bytes. The capability check,
// bring-up and shut-down, the station and trigger-session lists and the
// removal of all sessions then run on those answers; lists must come back
// held to the capacity asked for.
#include <net/if.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vorn/csi_cmd.h"
#include "vorn/csi_device.h"
#include "vorn/csi_capture_internal.h"

namespace {

constexpr unsigned long kIoctlPrivate = 0x89F0;

struct Replies {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;

  bool take(uint8_t& out) {
    if (pos >= size) return false;
    out = data[pos++];
    return true;
  }
};
Replies g_replies;

// One answer: a flags byte (bit 0 fails the request, bit 1 replaces the
// reported length with the next two bytes), a count byte (answer bytes / 2),
// then the answer. An input that ran out fails every further request.
int answer(vorn_qdv_ioctl_req* req) {
  uint8_t flags = 0;
  uint8_t count = 0;
  if (!g_replies.take(flags) || (flags & 1) != 0) return errno = ENODEV, -1;
  if ((flags & 2) != 0) {
    uint8_t lo = 0, hi = 0;
    g_replies.take(lo);
    g_replies.take(hi);
    req->len = static_cast<uint32_t>(lo | hi << 8);
  }
  g_replies.take(count);
  auto* buf = static_cast<uint8_t*>(req->buf);
  for (size_t i = 0; i < 2u * count && i < QDV_MSG_BUF_SIZE; ++i) {
    uint8_t b = 0;
    if (!g_replies.take(b)) break;
    buf[i] = b;
  }
  return 0;
}

template <uint32_t N>
void check_trigger_list() {
  vorn_csi_trigger_list<N> list{};
  list.count = N;
  if (vorn_cmd_csi_trigger_list(&list) >= 0 && list.count > N) __builtin_trap();
}

template <uint32_t N>
void check_assoc_list() {
  vorn_assoc_list<N> list{};
  list.count = N;
  if (vorn_cmd_assoc_list(&list) >= 0 && list.count > N) __builtin_trap();
}

}  // namespace

extern "C" int __real_ioctl(int fd, unsigned long request, ...);

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request != kIoctlPrivate) return __real_ioctl(fd, request, arg);
  auto* ifr = static_cast<ifreq*>(arg);
  return answer(reinterpret_cast<vorn_qdv_ioctl_req*>(ifr->ifr_data));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  g_replies = Replies{data, size, 0};
  vorn_qdv_set_interface("wlan0");
  vorn_qdv_set_ecsi_mode(1);
  vorn_csi_session_state& session = _vorn_csi_session_state();
  session.initialized = 0;
  vorn_csi_device_init("wlan0", 0x04, 4);  // also sets the extended/legacy choice from the answer
  check_trigger_list<17>();
  check_trigger_list<2>();
  check_assoc_list<8>();
  uint8_t version = 0;
  vorn_cmd_csi_qdv_cap(&version);
  vorn_qdv_set_ecsi_mode(0);
  check_trigger_list<3>();
  session.initialized = 1;
  vorn_csi_device_deinit();
  session.initialized = 0;
  return 0;
}
