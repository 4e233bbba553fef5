// Simulated Wi-Fi host driver and firmware: answers the private ioctl, keeps
// the firmware state and delivers CSI records over loopback UDP or a file.
#include "qdv/sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <map>
#include <random>
#include <thread>

// With the linker's --wrap, these names reach the C library's ioctl, read and open, while calls to
// the plain names arrive at the __wrap_ functions below.
extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" ssize_t __real_read(int fd, void* buf, size_t count);
extern "C" int __real_open(const char* path, int flags, ...);

namespace {

// Only this ioctl request is answered by the simulator; every other request passes through.
constexpr unsigned long kIoctlPrivate = 0x89F0;
// Values of the request's driver field that route to handle_firmware or handle_driver; any other
// value is refused with EINVAL.
constexpr uint32_t kMagicFw = 0x14E46C77;
constexpr uint32_t kMagicDriver = 0x00444944;
constexpr uint16_t kDefaultPort = 9999;
// Extended list entry: mac 6, mode, method, mask 8, period 4, extra 4, chanspec count 2 and first
// chanspec 2, giving 28. Legacy entry: mac, then period at 12 and method at 16, giving 20.
constexpr size_t kTriggerEntry = 28;
constexpr size_t kLegacyEntry = 20;
constexpr uint32_t kDefaultSplitSeed = 1;

// The file is identified by dev and ino, so a read on any descriptor opened on that file, not only
// read_fd, is served from it. write_fd appends while reads go by read_offset.
struct SysfsFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  int write_fd = -1;
  int read_fd = -1;
  off_t read_offset = 0;
  size_t pending = 0;  // bytes written and not yet read
  // Reads are cut at random lengths so that records arrive in pieces, as a
  // driver's file may hand them out; seed 0 hands out all that is there.
  uint32_t split_seed = kDefaultSplitSeed;
  std::mt19937 split{kDefaultSplitSeed};
};

struct Generator {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> emitted{0};
};

// mutex guards fw, sysfs, udp_fd, next_global_id and sys_opens; sysfs_active and the delay are
// atomics so the read and ioctl paths can check them without the lock.
struct SimState {
  std::mutex mutex;
  qdv_sim_firmware fw;
  SysfsFile sysfs;
  std::atomic<bool> sysfs_active{false};
  int udp_fd = -1;
  uint32_t next_global_id = 1;
  std::vector<std::string> sys_opens;
  Generator gen;
  std::atomic<uint32_t> ioctl_delay_ms{0};
};
// Built on first call, so wrapped calls made while other statics are being set up still find a
// state.
SimState& sim_state() {
  static SimState s;
  return s;
}

// memcpy avoids any alignment requirement on the request bytes; byte order is the host's.
template <typename T>
T get(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
template <typename T>
void put(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

std::array<uint8_t, 6> mac_at(const uint8_t* at) {
  std::array<uint8_t, 6> mac;
  std::memcpy(mac.data(), at, 6);
  return mac;
}

// Which requests carry a variable name before their payload.
bool carries_name(uint32_t cmd, uint32_t magic) {
  // For these commands the buffer is read as a NUL-terminated name followed by the payload; for
  // all others the whole buffer is payload.
  if (magic == kMagicDriver) return cmd == 2 || cmd == 3;
  return cmd == 262 || cmd == 263 || cmd == 162 || cmd == 2;
}

// A request with a non-empty name fails by that name; any other by # and its command, so command
// 85 gives #85.
std::string fail_key(const qdv_sim_request& r) {
  return r.has_name && !r.name.empty() ? r.name : "#" + std::to_string(r.cmd);
}

bool is_extended_name(const std::string& name) { return name.rfind("ecsi_", 0) == 0; }

// Writes an answer at the start of the message buffer, cut to the request length.
void answer(uint8_t* buf, uint32_t len, const void* data, size_t size) {
  // Never writes past len, so a long answer is cut: the 15-byte firmware version with its NUL in
  // an 8-byte buffer yields 8 bytes and no NUL.
  std::memcpy(buf, data, std::min<size_t>(size, len));
}

void remove_trigger(qdv_sim_firmware& fw, const std::array<uint8_t, 6>& mac) {
  std::erase_if(fw.triggers, [&](const qdv_sim_trigger& t) { return t.mac == mac; });
}

// One session per station: a session for a known mac replaces the old one and moves to the end of
// the list.
void add_trigger(qdv_sim_firmware& fw, qdv_sim_trigger t) {
  remove_trigger(fw, t.mac);
  fw.triggers.push_back(std::move(t));
}

// For the lists, the payload's first four bytes give how many entries the caller has room for (0
// when shorter), and the answer is a 4-byte count followed by the entries. The count adds
// list_overclaim: with 2 sessions, room for 5 and an overclaim of 3, it says 5 while 2 entries
// follow. Unknown names give EINVAL.
int handle_get_var(qdv_sim_firmware& fw, const qdv_sim_request& r, uint8_t* buf, uint32_t len) {
  if (r.name == "ver") {
    answer(buf, len, fw.fw_version.c_str(), fw.fw_version.size() + 1);
  } else if (r.name == "ecsi_cap") {
    answer(buf, len, fw.cap.data(), fw.cap.size());
  } else if (r.name == "csi_cap") {
    answer(buf, len, fw.legacy_cap.data(), fw.legacy_cap.size());
  } else if (r.name == "ecsi_list" || r.name == "csi_list") {
    const bool legacy = r.name == "csi_list";
    const size_t entry = legacy ? kLegacyEntry : kTriggerEntry;
    const uint32_t capacity = r.payload.size() >= 4 ? get<uint32_t>(r.payload.data()) : 0;
    std::vector<uint8_t> out(4, 0);
    uint32_t count = 0;
    for (const qdv_sim_trigger& t : fw.triggers) {
      if (count == capacity) break;
      std::vector<uint8_t> e(entry, 0);
      std::memcpy(e.data(), t.mac.data(), 6);
      if (legacy) {
        put<uint32_t>(&e[12], t.period);
        put<uint32_t>(&e[16], t.method);
      } else {
        e[6] = t.mode;
        e[7] = t.method;
        std::memcpy(&e[8], t.mask.data(), 8);
        put<uint32_t>(&e[16], t.period);
        put<uint32_t>(&e[20], t.extra_value);
        put<uint16_t>(&e[24], static_cast<uint16_t>(t.chanspecs.size()));
        put<uint16_t>(&e[26], t.chanspecs.empty() ? 0 : t.chanspecs[0]);
      }
      out.insert(out.end(), e.begin(), e.end());
      ++count;
    }
    put<uint32_t>(out.data(), count + fw.list_overclaim);
    answer(buf, len, out.data(), out.size());
  } else {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// Every setter starts with the station mac. ecsi_add needs 26 bytes plus two per chanspec, so a
// count of 3 needs 32. csi and csi_trig read the legacy layout (period at 12, method at 16,
// duration at 20) and are stored as active with mode 1. Deleting an unknown mac succeeds.
int handle_set_var(qdv_sim_firmware& fw, const qdv_sim_request& r) {
  const std::vector<uint8_t>& p = r.payload;
  if (p.size() < 6) {
    errno = EINVAL;
    return -1;
  }
  const auto mac = mac_at(p.data());
  if (r.name == "ecsi_del" || r.name == "csi_del") {
    remove_trigger(fw, mac);
  } else if (r.name == "ecsi_add") {
    if (p.size() < 26) return errno = EINVAL, -1;
    qdv_sim_trigger t;
    t.mac = mac;
    t.mode = p[6];
    t.method = p[7];
    std::memcpy(t.mask.data(), &p[8], 8);
    t.period = get<uint32_t>(&p[16]);
    t.extra_value = get<uint32_t>(&p[20]);
    const uint16_t n = get<uint16_t>(&p[24]);
    if (p.size() < 26u + 2u * n) return errno = EINVAL, -1;
    for (uint16_t i = 0; i < n; ++i) t.chanspecs.push_back(get<uint16_t>(&p[26 + 2 * i]));
    add_trigger(fw, std::move(t));
  } else if (r.name == "csi" || r.name == "csi_trig") {
    if (p.size() < 24) return errno = EINVAL, -1;
    qdv_sim_trigger t;
    t.mac = mac;
    t.mode = 1;
    t.period = get<uint32_t>(&p[12]);
    t.method = static_cast<uint8_t>(get<uint32_t>(&p[16]));
    t.duration = get<uint32_t>(&p[20]);
    t.legacy = true;
    add_trigger(fw, std::move(t));
  } else {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// csi_config needs a set request with at least 16 payload bytes: rx mode at 0, port at 6 and
// address at 8, stored as they arrive; deliver_locked later uses the address as network order.
int handle_driver(qdv_sim_firmware& fw, const qdv_sim_request& r, uint8_t* buf, uint32_t len) {
  if (r.cmd == 3 && r.set && r.name == "csi_config" && r.payload.size() >= 16) {
    fw.rx_mode = get<uint32_t>(&r.payload[0]);
    fw.port = get<uint16_t>(&r.payload[6]);
    fw.addr = get<uint32_t>(&r.payload[8]);
    return 0;
  }
  if (r.cmd == 2 && !r.set && r.name == "version") {
    answer(buf, len, fw.driver_version.c_str(), fw.driver_version.size() + 1);
    return 0;
  }
  if (r.cmd == 2 && !r.set && r.name == "csi_version") {
    answer(buf, len, &fw.csi_version, 1);
    return 0;
  }
  errno = EINVAL;
  return -1;
}

// 262 reads and 263 writes named variables; 85/86 and 162/2 get and set the power-save and radio
// words, a set with under four payload bytes storing 0. 159 answers the station list in the same
// count-then-entries form, with 6-byte macs.
int handle_firmware(qdv_sim_firmware& fw, const qdv_sim_request& r, uint8_t* buf, uint32_t len) {
  const auto int_payload = [&]() { return r.payload.size() >= 4 ? get<int32_t>(r.payload.data()) : 0; };
  switch (r.cmd) {
    case 262:
      return r.set ? (errno = EINVAL, -1) : handle_get_var(fw, r, buf, len);
    case 263:
      return r.set ? handle_set_var(fw, r) : (errno = EINVAL, -1);
    case 85:
      answer(buf, len, &fw.power_save, 4);
      return 0;
    case 86:
      fw.power_save = int_payload();
      return 0;
    case 162:
      answer(buf, len, &fw.radio_up, 4);
      return 0;
    case 2:
      fw.radio_up = int_payload();
      return 0;
    case 159: {
      const uint32_t capacity = r.payload.size() >= 4 ? get<uint32_t>(r.payload.data()) : 0;
      std::vector<uint8_t> out(4, 0);
      const uint32_t count = std::min<uint32_t>(capacity, static_cast<uint32_t>(fw.assoc.size()));
      put<uint32_t>(out.data(), count + fw.list_overclaim);
      for (uint32_t i = 0; i < count; ++i) out.insert(out.end(), fw.assoc[i].begin(), fw.assoc[i].end());
      answer(buf, len, out.data(), out.size());
      return 0;
    }
    default:
      errno = EOPNOTSUPP;
      return -1;
  }
}

// The delay is slept before the lock is taken, so a slow answer does not hold up delivery or reads
// on other threads. The request record holds the command at 0, the buffer pointer at 8, the length
// at 16, the set flag at 20 and the driver magic at 32. Each request is logged before any check,
// so refused ones also show up in qdv_sim_requests.
int sim_private_ioctl(void* arg) {
  SimState& s = sim_state();
  const uint32_t delay_ms = s.ioctl_delay_ms.load();
  if (delay_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  std::lock_guard lock(s.mutex);
  auto* ifr = static_cast<ifreq*>(arg);
  qdv_sim_request r{};
  std::memcpy(r.ifreq_bytes.data(), ifr, std::min(sizeof *ifr, r.ifreq_bytes.size()));
  r.itf.assign(ifr->ifr_name, strnlen(ifr->ifr_name, IFNAMSIZ));
  auto* req = reinterpret_cast<uint8_t*>(ifr->ifr_data);
  if (req == nullptr) return errno = EFAULT, -1;
  std::memcpy(r.req_bytes.data(), req, r.req_bytes.size());
  r.cmd = get<uint32_t>(req + 0);
  auto* buf = reinterpret_cast<uint8_t*>(get<uintptr_t>(req + 8));
  r.len = get<uint32_t>(req + 16);
  r.set = get<uint32_t>(req + 20);
  r.driver = get<uint32_t>(req + 32);
  // has_name is set only when a NUL lies within len; a name filling the buffer without one is
  // kept, but with has_name false and no payload.
  if (buf != nullptr && carries_name(r.cmd, r.driver)) {
    const size_t n = strnlen(reinterpret_cast<const char*>(buf), r.len);
    r.has_name = n < r.len;
    r.name.assign(reinterpret_cast<const char*>(buf), n);
    if (r.has_name) r.payload.assign(buf + n + 1, buf + r.len);
  } else if (buf != nullptr) {
    r.payload.assign(buf, buf + r.len);
  }
  qdv_sim_firmware& fw = s.fw;
  fw.log.push_back(r);

  // Checks run in this order: wrong interface ENODEV, missing buffer or unknown magic EINVAL, a
  // name or command in fail EIO, an ecsi_ name on a legacy-only firmware EOPNOTSUPP.
  if (r.itf != fw.itf) return errno = ENODEV, -1;
  if (buf == nullptr || (r.driver != kMagicFw && r.driver != kMagicDriver)) return errno = EINVAL, -1;
  if (fw.fail.count(fail_key(r)) != 0) return errno = EIO, -1;
  if (fw.legacy_only && is_extended_name(r.name)) return errno = EOPNOTSUPP, -1;
  return r.driver == kMagicDriver ? handle_driver(fw, r, buf, r.len) : handle_firmware(fw, r, buf, r.len);
}

// The caller holds the mutex. Mode 2 sends one datagram, opening the socket on first use; mode 1
// appends to the sysfs file and counts the bytes as pending. Mode 0, or mode 1 with no file
// registered, gives -1, and so does a short send or write, which leaves pending unchanged.
int deliver_locked(SimState& s, const uint8_t* record, size_t len) {
  if (s.fw.rx_mode == 2) {
    if (s.udp_fd < 0) s.udp_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.fw.port != 0 ? s.fw.port : kDefaultPort);
    // The address from "csi_config" (network order), else loopback.
    to.sin_addr.s_addr = s.fw.addr != 0 ? s.fw.addr : htonl(INADDR_LOOPBACK);
    const ssize_t sent = sendto(s.udp_fd, record, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(len) ? 0 : -1;
  }
  if (s.fw.rx_mode == 1 && s.sysfs.write_fd >= 0) {
    if (write(s.sysfs.write_fd, record, len) != static_cast<ssize_t>(len)) return -1;
    s.sysfs.pending += len;
    return 0;
  }
  return -1;
}

// Resets every field except the split seed, and reseeds the random engine from it so the same seed
// gives the same cuts after a file is registered again.
void close_sysfs(SysfsFile& f) {
  if (f.write_fd >= 0) close(f.write_fd);
  if (f.read_fd >= 0) close(f.read_fd);
  const uint32_t seed = f.split_seed;
  f = SysfsFile{};
  f.split_seed = seed;
  f.split.seed(seed);
}

// Serves a read of the sysfs-like file: a random share (1 byte up to all
// that fits) of the bytes not yet read, else 0.
ssize_t sysfs_read(SimState& s, void* out, size_t room) {
  std::lock_guard lock(s.mutex);
  SysfsFile& f = s.sysfs;
  size_t total = std::min(room, f.pending);
  if (total == 0) return 0;
  // Example: 10 bytes pending and room for 4 give total 4, then a draw from 1 to 4. pread at
  // read_offset leaves the descriptor's own position alone, and only bytes actually read are taken
  // off pending.
  if (f.split_seed != 0) total = std::uniform_int_distribution<size_t>(1, total)(f.split);
  const ssize_t got = pread(f.read_fd, out, total, f.read_offset);
  if (got > 0) {
    f.read_offset += got;
    f.pending -= static_cast<size_t>(got);
  }
  return got;
}

// The atomic flag lets reads skip fstat when no file is registered; the identity check then takes
// the lock because qdv_sim_set_sysfs_file may be changing dev and ino.
bool is_sysfs_fd(SimState& s, int fd) {
  if (!s.sysfs_active.load()) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  std::lock_guard lock(s.mutex);
  return st.st_dev == s.sysfs.dev && st.st_ino == s.sysfs.ino;
}

using Clock = std::chrono::steady_clock;

// Wakes about every millisecond and, under the lock, emits one record for each trigger with a
// non-zero low mode nibble and a non-zero period. A station's first record goes out at once; later
// due times step from the previous due time rather than from now, so with period 20 they fall at
// t0+20, t0+40 even after a late wake. tsf counts microseconds since the loop started. Running
// numbers advance even when delivery fails, and only delivered records are counted.
void generator_loop(qdv_sim_record_source source) {
  SimState& s = sim_state();
  std::map<std::array<uint8_t, 6>, Clock::time_point> due;
  const auto start = Clock::now();
  while (!s.gen.stop.load()) {
    {
      std::lock_guard lock(s.mutex);
      const auto now = Clock::now();
      if (s.fw.rx_mode != 0) {
        for (const qdv_sim_trigger& t : s.fw.triggers) {
          if ((t.mode & 0x0F) == 0 || t.period == 0) continue;
          auto [it, fresh] = due.try_emplace(t.mac, now);
          if (!fresh && now < it->second) continue;
          it->second = (fresh ? now : it->second) + std::chrono::milliseconds(t.period);
          const auto tsf =
              static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
          const std::vector<uint8_t> rec = source(t.mac, s.next_global_id++, tsf);
          if (deliver_locked(s, rec.data(), rec.size()) == 0) s.gen.emitted.fetch_add(1);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// Only the private request is answered here, whatever the descriptor; the third argument is read
// as a pointer and passed on to the real call unchanged.
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (request == kIoctlPrivate) return sim_private_ioctl(arg);
  return __real_ioctl(fd, request, arg);
}

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t count) {
  SimState& s = sim_state();
  if (is_sysfs_fd(s, fd)) return sysfs_read(s, buf, count);
  return __real_read(fd, buf, count);
}

// The mode argument exists only with O_CREAT or O_TMPFILE, so it is read only then; paths under
// /sys/ are recorded, and every open still goes to the real call.
extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (path != nullptr && std::strncmp(path, "/sys/", 5) == 0) {
    SimState& s = sim_state();
    std::lock_guard lock(s.mutex);
    s.sys_opens.emplace_back(path);
  }
  return __real_open(path, flags, mode);
}

std::vector<std::string> qdv_sim_sys_opens() {
  std::lock_guard lock(qdv_sim_mutex());
  return sim_state().sys_opens;
}

qdv_sim_firmware& qdv_sim() { return sim_state().fw; }
std::mutex& qdv_sim_mutex() { return sim_state().mutex; }

// The generator is stopped before the lock is taken: its loop locks the same mutex, so joining it
// while holding the lock could wait forever.
void qdv_sim_reset() {
  qdv_sim_stop_generator();
  SimState& s = sim_state();
  std::lock_guard lock(s.mutex);
  s.fw = qdv_sim_firmware{};
  s.sysfs_active.store(false);
  close_sysfs(s.sysfs);
  if (s.udp_fd >= 0) close(s.udp_fd);
  s.udp_fd = -1;
  s.next_global_id = 1;
  s.sys_opens.clear();
  s.gen.emitted.store(0);
  s.ioctl_delay_ms.store(0);
  s.sysfs.split_seed = kDefaultSplitSeed;
  s.sysfs.split.seed(kDefaultSplitSeed);
}

std::vector<qdv_sim_request> qdv_sim_requests(const std::string& name) {
  std::lock_guard lock(qdv_sim_mutex());
  std::vector<qdv_sim_request> out;
  for (const qdv_sim_request& r : qdv_sim().log) {
    if (r.has_name && r.name == name) out.push_back(r);
  }
  return out;
}

// The file is marked inactive first, so reads stop matching it while it is closed and reopened.
// O_TRUNC empties it and O_APPEND keeps each delivery at the end, while reads follow their own
// offset. If either open or the fstat fails, both descriptors are closed and the file stays
// inactive.
int qdv_sim_set_sysfs_file(const std::string& path) {
  SimState& s = sim_state();
  std::lock_guard lock(s.mutex);
  s.sysfs_active.store(false);
  close_sysfs(s.sysfs);
  SysfsFile& f = s.sysfs;
  f.write_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  f.read_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (f.write_fd < 0 || f.read_fd < 0 || fstat(f.read_fd, &st) != 0) {
    close_sysfs(f);
    return -1;
  }
  f.path = path;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  s.sysfs_active.store(true);
  return 0;
}

int qdv_sim_deliver(const uint8_t* record, size_t len) {
  SimState& s = sim_state();
  std::lock_guard lock(s.mutex);
  return deliver_locked(s, record, len);
}

size_t qdv_sim_sysfs_pending_bytes() {
  std::lock_guard lock(qdv_sim_mutex());
  return sim_state().sysfs.pending;
}

void qdv_sim_set_sysfs_split(uint32_t seed) {
  std::lock_guard lock(qdv_sim_mutex());
  SysfsFile& f = sim_state().sysfs;
  f.split_seed = seed;
  f.split.seed(seed);
}

void qdv_sim_set_ioctl_delay(uint32_t ms) { sim_state().ioctl_delay_ms.store(ms); }

// Stopping first means at most one generator runs; the stop flag is cleared before the new thread
// starts so it does not exit at once.
void qdv_sim_start_generator(qdv_sim_record_source source) {
  qdv_sim_stop_generator();
  Generator& g = sim_state().gen;
  g.stop.store(false);
  g.thread = std::thread(generator_loop, std::move(source));
}

// With no thread running, joinable is false and this only sets the flag, so it can be called
// repeatedly.
void qdv_sim_stop_generator() {
  Generator& g = sim_state().gen;
  g.stop.store(true);
  if (g.thread.joinable()) g.thread.join();
}

uint64_t qdv_sim_generated() { return sim_state().gen.emitted.load(); }
