// Data receive paths: sysfs and UDP sources, the receive thread and the
// start/stop of the whole path with its unwinding ladder.
#include "vorn/csi_receive.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vorn/csi_cmd.h"
#include "vorn/csi_util.h"
#include "vorn/csi_capture_internal.h"

namespace {

constexpr std::array<const char*, 8> kSysfsCandidates{
    "/sys/wifi_pcie/csi", "/sys/wifi_sdio/csi", "/sys/wifi_pcie/csi_pcie", "/sys/wifi_sdio/csi_sdio",
    "/sys/wifi/csi_sdio", "/sys/wifi/csi_pcie", "/sys/wifi/csi",           "/sys/csi"};
constexpr int32_t kSysfsMinRoom = 80;
constexpr long kPollMs = 10;
constexpr int kStartPolls = 3000;
constexpr int32_t kStopWaitMs = 3000;
constexpr long kErrorBackoffMs = 3000;
constexpr long kSocketTimeoutUs = 10000;
// Room for bursts while the thread frames records: about 3,800 records of
// 1,100 bytes. Linux holds a request to net.core.rmem_max (212,992 bytes on a
// stock system) unless the caller may force it (CAP_NET_ADMIN).
constexpr int kSocketRcvBuf = 4 << 20;
// Datagrams taken in one receive call: one per 64 KiB slot of the parser
// buffer (a UDP payload is at most 65,507 bytes).
constexpr uint32_t kDatagramSlot = 65536;
constexpr uint32_t kMaxDatagrams = VORN_CSI_PARSER_BUF_SIZE / kDatagramSlot;

struct SysfsSource {
  uint32_t opened = 0;
  int32_t fd = -1;
};
struct SocketSource {
  uint32_t opened = 0;
  int32_t fd = -1;
  sockaddr_in local{};
  bool waits = false;  // the receive timeout is set: a receive waits for data itself
};

struct Counters {
  std::atomic<uint64_t> reads{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> cut_records{0};
  std::atomic<int32_t> socket_buffer{0};
};

struct ReceiveModule {
  vorn_csi_data_state data{};
  SysfsSource sysfs;
  SocketSource socket;
  bool copy_feed = false;
  void* (*alloc)(size_t) = nullptr;
  vorn_csi_thread_start thread_start = nullptr;
  int start_polls = kStartPolls;
  int rcvbuf_request = kSocketRcvBuf;
  bool rcvbuf_force = true;
  bool rcvbuf_warned = false;  // a short buffer is reported once per process
  bool batch = true;           // several datagrams per receive call
  Counters counters;
};
ReceiveModule g_rx;

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The back-off after a read error, cut short when a stop is requested.
void backoff_after_error(const vorn_csi_data_state& st) {
  for (long waited = 0; waited < kErrorBackoffMs && st.thread_state.load() != VORN_CSI_RX_STOP; waited += kPollMs) {
    sleep_ms(kPollMs);
  }
}

int32_t read_source(const vorn_csi_data_state& st, uint8_t* target, int32_t room) {
  switch (st.rx_mode) {
    case VORN_CSI_RX_MODE_SYSFS:
      return vorn_csi_data_sysfs_read(st.sysfs_fd, target, room);
    case VORN_CSI_RX_MODE_SOCKET:
      return vorn_csi_data_socket_read(st.socket_fd, target, room);
    default:
      VORN_PRINT("***Error, unknow RX mode=%d!\n", st.rx_mode);
      return -3;
  }
}

void close_mode_source(uint32_t mode) {
  if (mode == VORN_CSI_RX_MODE_SYSFS) {
    vorn_csi_data_sysfs_close(g_rx.data.sysfs_fd);
    g_rx.data.sysfs_fd = -1;
  } else if (mode == VORN_CSI_RX_MODE_SOCKET) {
    vorn_csi_data_socket_close(g_rx.data.socket_fd);
    g_rx.data.socket_fd = -1;
  }
}

void clear_parser_fields(vorn_csi_data_state& st) {
  st.parser = nullptr;
  st.rx_buf = nullptr;
  st.buf_size = nullptr;
  st.buf_len = nullptr;
}

// Cancels the receive thread if one is held and reaps it.
void cancel_thread(vorn_csi_data_state& st) {
  if (!st.has_thread) return;
  pthread_cancel(st.thread);
  pthread_join(st.thread, nullptr);
  st.has_thread = false;
}

int32_t open_mode_source(uint32_t mode, const char* sysfs_name, const char* ip_addr, uint16_t port) {
  if (mode == VORN_CSI_RX_MODE_SYSFS) {
    const int32_t fd = vorn_csi_data_sysfs_open(sysfs_name);
    if (fd < 0) {
      VORN_PRINT("***Error, fail to open sysfs file with filename='%s'\n", sysfs_name != nullptr ? sysfs_name : "");
      return -4;
    }
    g_rx.data.sysfs_fd = fd;
    return 0;
  }
  if (mode == VORN_CSI_RX_MODE_SOCKET) {
    const int32_t fd = vorn_csi_data_socket_open(ip_addr, port);
    if (fd < 0) {
      VORN_PRINT("***Error, fail to open socket with IP='%s', port=%d(0x%X\n", ip_addr != nullptr ? ip_addr : "", port,
                 port);
      return -4;
    }
    g_rx.data.socket_fd = fd;
    return 0;
  }
  VORN_PRINT("*Warning, unknow RX mode %d\n", mode);
  return -4;
}

// Undoes a failed start: every step for its code and all lower ones.
void unwind_start(int32_t code, uint32_t mode) {
  vorn_csi_data_state& st = g_rx.data;
  if (code <= -6) cancel_thread(st);
  if (code <= -5) close_mode_source(mode);
  if (code <= -4) clear_parser_fields(st);
  if (code <= -3) vorn_csi_parser_deinit(nullptr);
}

bool wait_thread_started(const vorn_csi_data_state& st) {
  for (int i = 0; i < g_rx.start_polls; ++i) {
    // A thread that already ended by itself has started too.
    const uint32_t s = st.thread_state.load();
    if (s == VORN_CSI_RX_IDLE || s == VORN_CSI_RX_STOPPED) return true;
    sleep_ms(kPollMs);
  }
  return false;
}

// Opens a sysfs source for reading; a directory opens but never reads, so
// it is refused like a missing file.
int open_sysfs_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The receive buffer as the kernel granted it, in the unit it was asked in
// (Linux reports twice the size set: the other half is its bookkeeping).
int granted_receive_buffer(int fd) {
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return 0;
  return granted / 2;
}

// Asks for the receive buffer, reads back what was granted and, when the
// system limit held it short, forces it where the caller is privileged.
// A buffer that stays short is reported once, with the setting to change.
int size_receive_buffer(int fd) {
  const int want = g_rx.rcvbuf_request;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  int granted = granted_receive_buffer(fd);
  if (granted < want && g_rx.rcvbuf_force && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) == 0) {
    granted = granted_receive_buffer(fd);
  }
  if (granted < want && !g_rx.rcvbuf_warned) {
    g_rx.rcvbuf_warned = true;
    VORN_PRINT(
        "*Warning, UDP receive buffer is %d bytes, %d asked for: bursts of records will be lost; "
        "raise the limit with 'sysctl -w net.core.rmem_max=%d' or run as root\n",
        granted, want, want);
  }
  return granted;
}

// The address the driver is told to send to is the one to receive on, so
// datagrams sent to other addresses of the machine never reach the capture.
in_addr_t bind_address(const char* ip_addr) {
  in_addr addr{};
  if (ip_addr == nullptr || ip_addr[0] == '\0') return htonl(INADDR_ANY);
  if (inet_pton(AF_INET, ip_addr, &addr) != 1) {
    VORN_PRINT("*Warning, IP='%s' is no IPv4 address, receiving on every address\n", ip_addr);
    return htonl(INADDR_ANY);
  }
  return addr.s_addr;
}

// A datagram carries whole records: what the parser still holds after
// framing one is a record cut short (or a header promising more than was
// sent), never the start of a record that the next datagram completes.
void end_datagram(vorn_csi_data_state& st) {
  if (st.buf_len == nullptr || *st.buf_len == 0) return;
  VORN_PRINT("*Warning, datagram ended inside a record, %u bytes dropped\n", *st.buf_len);
  *st.buf_len = 0;
  g_rx.counters.cut_records.fetch_add(1, std::memory_order_relaxed);
}

void count_read(int32_t got) {
  g_rx.counters.reads.fetch_add(1, std::memory_order_relaxed);
  g_rx.counters.bytes.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
}

// Receives the datagrams waiting on the socket in one call, straight into
// 64 KiB slots of the parser buffer (which every datagram leaves empty),
// waiting up to the receive timeout for the first one only. Each datagram is
// then framed on its own: the first where it landed, the others after a
// move to the buffer start, where the parser frames from. Returns how many
// datagrams came; 0 for none, a failed receive included, as for one read.
int32_t receive_datagrams(vorn_csi_data_state& st) {
  std::array<iovec, kMaxDatagrams> iov{};
  std::array<mmsghdr, kMaxDatagrams> msgs{};
  const uint32_t slots = std::min<uint32_t>(kMaxDatagrams, (*st.buf_size - *st.buf_len) / kDatagramSlot);
  if (slots == 0) {  // not while every datagram ends cleanly; never spin if it did
    sleep_ms(kPollMs);
    return 0;
  }
  for (uint32_t i = 0; i < slots; ++i) {
    iov[i] = {st.rx_buf + *st.buf_len + i * kDatagramSlot, kDatagramSlot};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const int got = recvmmsg(st.socket_fd, msgs.data(), slots, MSG_WAITFORONE, nullptr);
  for (int i = 0; i < got; ++i) {
    const uint32_t len = msgs[i].msg_len;
    if (i > 0) std::memmove(st.rx_buf + *st.buf_len, iov[i].iov_base, len);
    count_read(static_cast<int32_t>(len));
    *st.buf_len += len;
    vorn_csi_parser_buffer_process(st.parser);
    end_datagram(st);
  }
  return got > 0 ? got : 0;
}

// Only a source that cannot wait for data by itself sleeps after an empty
// read; the socket's receive returns as soon as a datagram arrives.
bool source_waits(const vorn_csi_data_state& st) { return st.rx_mode == VORN_CSI_RX_MODE_SOCKET && g_rx.socket.waits; }

}  // namespace

int32_t vorn_csi_data_sysfs_open(const char* path) {
  if (g_rx.sysfs.opened != 0) {
    VORN_PRINT("*Error, already open!\n");
    return g_rx.sysfs.fd;
  }
  int fd = -1;
  if (path != nullptr && path[0] != '\0') fd = open_sysfs_file(path);
  for (size_t i = 0; fd < 0 && i < kSysfsCandidates.size(); ++i) fd = open_sysfs_file(kSysfsCandidates[i]);
  if (fd < 0) {
    VORN_PRINT("***Error, fail to open sysfile!\n");
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags <= 0) {
    VORN_PRINT("*Warning, get flag failed\n");
    flags = 0;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) VORN_PRINT("*Warning, set flag failed, falg=0x%X\n", flags);
  g_rx.sysfs.fd = fd;
  g_rx.sysfs.opened = 1;
  return fd;
}

int32_t vorn_csi_data_sysfs_read(int32_t fd, uint8_t* buf, int32_t room) {
  if (fd < 0) {
    VORN_PRINT("***Error, invalid file\n");
    return -1;
  }
  if (room <= kSysfsMinRoom) return 0;
  lseek(fd, 0, SEEK_SET);
  return static_cast<int32_t>(read(fd, buf, static_cast<size_t>(room)));
}

int32_t vorn_csi_data_sysfs_close(int32_t fd) {
  SysfsSource& src = g_rx.sysfs;
  if (src.opened == 0) {
    VORN_PRINT("*Error, sysfs not opened!\n");
    return -1;
  }
  if (fd < 0) {
    VORN_PRINT("*Warning, invalid pSysfs=%d, and use global one %d!\n", fd, src.fd);
  } else if (fd != src.fd) {
    VORN_PRINT("*Warning, pSysfs=%d mismatch, force to use global one %d!\n", fd, src.fd);
  }
  if (src.fd >= 0) close(src.fd);
  src.fd = -1;
  src.opened = 0;
  return 0;
}

int32_t vorn_csi_data_socket_open(const char* ip_addr, uint16_t port) {
  SocketSource& src = g_rx.socket;
  if (src.opened != 0) {
    VORN_PRINT("*Error, already open!\n");
    return src.fd;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    VORN_PRINT("***Error, fail to create socket!\n");
    return -1;
  }
  src.local = sockaddr_in{};
  src.local.sin_family = AF_INET;
  src.local.sin_addr.s_addr = bind_address(ip_addr);
  src.local.sin_port = htons(port != 0 ? port : VORN_CSI_DEFAULT_PORT);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src.local), sizeof src.local) < 0) {
    VORN_PRINT("***Error, fail to bind socket!\n");
  }
  g_rx.counters.socket_buffer.store(size_receive_buffer(fd));
  const timeval timeout{0, kSocketTimeoutUs};
  src.waits = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
  if (!src.waits) {
    VORN_PRINT("*Warning, set socket timeout fail\n");
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) VORN_PRINT("*Warning, get flag failed\n");
    if (fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) < 0) VORN_PRINT("*Warning, set flag failed\n");
  }
  src.fd = fd;
  src.opened = 1;
  return fd;
}

int32_t vorn_csi_data_socket_read(int32_t fd, uint8_t* buf, int32_t room) {
  const SocketSource& src = g_rx.socket;
  if (src.opened == 0) {
    VORN_PRINT("*Error, not initialized!\n");
    return -1;
  }
  if (fd != src.fd) {
    VORN_PRINT("***Error, pSocket=0x%p mismatch with global one 0x%p!\n", reinterpret_cast<void*>(intptr_t{fd}),
               reinterpret_cast<void*>(intptr_t{src.fd}));
    return -2;
  }
  if (fd < 0) {
    VORN_PRINT("***Error, invalid socket\n");
    return -3;
  }
  if (room <= 0) VORN_PRINT("*Warning, len_new is 0!\n");
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  const ssize_t got =
      recvfrom(fd, buf, room > 0 ? static_cast<size_t>(room) : 0, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  return got > 0 ? static_cast<int32_t>(got) : 0;
}

int32_t vorn_csi_data_socket_close(int32_t fd) {
  SocketSource& src = g_rx.socket;
  if (src.opened == 0) {
    VORN_PRINT("*Error, socket not opened!\n");
    return -1;
  }
  if (fd < 0) {
    VORN_PRINT("*Warning, invalid pSocket=%d, and use global one!\n", fd);
  } else if (fd != src.fd) {
    VORN_PRINT("*Warning, pSocket=%d mismatch, force to use global one %d!\n", fd, src.fd);
  }
  if (src.fd >= 0) close(src.fd);
  src.fd = -1;
  src.opened = 0;
  return 0;
}

void* _vorn_csi_data_RX_thread(void* arg) {
  auto& st = *static_cast<vorn_csi_data_state*>(arg);
  st.thread_state.store(VORN_CSI_RX_IDLE);
  const bool zero_copy = st.rx_buf != nullptr && st.buf_len != nullptr && st.buf_size != nullptr;
  const bool datagrams = st.rx_mode == VORN_CSI_RX_MODE_SOCKET;
  uint8_t* own = nullptr;
  if (!zero_copy) {
    own = static_cast<uint8_t*>((g_rx.alloc != nullptr ? g_rx.alloc : std::malloc)(VORN_CSI_RX_OWN_BUF_SIZE));
    if (own == nullptr) VORN_PRINT("***Error, no memory for reading!\n");
  }
  while (own != nullptr || zero_copy) {
    const uint32_t state = st.thread_state.load();
    if (state == VORN_CSI_RX_STOP) break;
    if (state == VORN_CSI_RX_IDLE) {
      sleep_ms(kPollMs);
      continue;
    }
    if (zero_copy && datagrams && g_rx.batch) {
      if (receive_datagrams(st) == 0 && !source_waits(st)) sleep_ms(kPollMs);
      continue;
    }
    uint8_t* target = own;
    int32_t room = static_cast<int32_t>(VORN_CSI_RX_OWN_BUF_SIZE);
    if (zero_copy) {
      target = st.rx_buf + *st.buf_len;
      room = static_cast<int32_t>(*st.buf_size - *st.buf_len);
    }
    const int32_t got = read_source(st, target, room);
    if (got < 0) {
      VORN_PRINT("***Error, RX error=%d!\n", got);
      backoff_after_error(st);
      continue;
    }
    if (got == 0) {
      if (!source_waits(st)) sleep_ms(kPollMs);
      continue;
    }
    count_read(got);
    if (zero_copy) {
      *st.buf_len += static_cast<uint32_t>(got);
      vorn_csi_parser_buffer_process(st.parser);
    } else {
      vorn_csi_parser_buffer_append(own, static_cast<uint16_t>(got));
    }
    if (datagrams) end_datagram(st);
  }
  st.thread_state.store(VORN_CSI_RX_STOPPED);
  std::free(own);
  return nullptr;
}

int32_t vorn_csi_data_init(uint32_t rx_mode, const char* sysfs_name, const char* ip_addr, uint16_t port,
                           vorn_csi_rx_callback callback, void* user_data) {
  vorn_csi_data_state& st = g_rx.data;
  if (st.initialized != 0) {
    VORN_PRINT("***Error, already initialized!\n");
    return -1;
  }
  st.rx_mode = 0;
  st.sysfs_fd = -1;
  st.socket_fd = -1;
  st.thread_state.store(0);
  st.has_thread = false;
  st.callback = nullptr;
  st.user_data = nullptr;
  clear_parser_fields(st);
  g_rx.counters.reads.store(0);
  g_rx.counters.bytes.store(0);
  g_rx.counters.cut_records.store(0);
  g_rx.counters.socket_buffer.store(0);

  int32_t ret = vorn_csi_parser_init(callback, user_data, 0);
  if (ret < 0) {
    VORN_PRINT("***Error, init parser module failed, ret=%d!\n", ret);
    return -2;
  }
  st.callback = callback;
  st.user_data = user_data;
  ret = vorn_csi_parser_buffer_retrieve(&st.parser, &st.rx_buf, &st.buf_size, &st.buf_len);
  if (ret < 0) {
    VORN_PRINT("***Error, fail to sync up parser module buffer, can't use zero-copy!\n");
    unwind_start(-3, rx_mode);
    return -3;
  }
  // The copy feed keeps the parser's length: a datagram's end still ends
  // any record it left incomplete.
  if (g_rx.copy_feed) st.rx_buf = nullptr;
  ret = open_mode_source(rx_mode, sysfs_name, ip_addr, port);
  if (ret < 0) {
    unwind_start(ret, rx_mode);
    return ret;
  }
  st.rx_mode = rx_mode;
  st.thread_state.store(VORN_CSI_RX_CREATED);
  const int created = g_rx.thread_start != nullptr ? g_rx.thread_start(&st.thread, _vorn_csi_data_RX_thread, &st)
                                                   : pthread_create(&st.thread, nullptr, _vorn_csi_data_RX_thread, &st);
  if (created != 0) {
    VORN_PRINT("***Error, fail to create thread!\n");
    unwind_start(-5, rx_mode);
    return -5;
  }
  st.has_thread = true;
  if (!wait_thread_started(st)) {
    VORN_PRINT("***Error, start RX thread failed!\n");
    unwind_start(-6, rx_mode);
    return -6;
  }
  if (vorn_cmd_config_data_mode(static_cast<int32_t>(rx_mode), ip_addr, port) < 0) {
    VORN_PRINT("*Warning, fail to set RX mode, but just let it go!\n");
  }
  st.thread_state.store(VORN_CSI_RX_RUNNING);
  st.initialized = 1;
  return 0;
}

int32_t vorn_csi_data_deinit() {
  vorn_csi_data_state& st = g_rx.data;
  if (st.initialized == 0) {
    VORN_PRINT("***Error, not initialized!\n");
    return -1;
  }
  if (vorn_cmd_config_data_mode(0, nullptr, 0) < 0) {
    VORN_PRINT("*Warning, fail to reset RX mode, but just let it go!\n");
  }
  st.thread_state.store(VORN_CSI_RX_STOP);
  int32_t waited = 0;
  bool stopped = false;
  while (!stopped && waited < kStopWaitMs) {
    sleep_ms(kPollMs);
    waited += kPollMs;
    stopped = st.thread_state.load() == VORN_CSI_RX_STOPPED;
  }
  if (!stopped) VORN_PRINT("***Error, fail to stop the thread!\n");
  st.thread_state.store(VORN_CSI_RX_STOPPED);
  cancel_thread(st);
  close_mode_source(st.rx_mode);
  clear_parser_fields(st);
  vorn_csi_parser_deinit(st.callback);
  st.callback = nullptr;
  st.user_data = nullptr;
  st.initialized = 0;
  return waited;
}

const vorn_csi_data_state& _vorn_csi_data_state() { return g_rx.data; }
void _vorn_csi_data_set_copy_feed(bool copy) { g_rx.copy_feed = copy; }
void _vorn_csi_data_set_allocator(void* (*alloc)(size_t)) { g_rx.alloc = alloc; }
void _vorn_csi_data_set_thread_start(vorn_csi_thread_start start) { g_rx.thread_start = start; }
void _vorn_csi_data_set_start_polls(int polls) { g_rx.start_polls = polls > 0 ? polls : kStartPolls; }
void _vorn_csi_data_set_socket_buffer(int bytes, bool allow_force) {
  g_rx.rcvbuf_request = bytes > 0 ? bytes : kSocketRcvBuf;
  g_rx.rcvbuf_force = bytes > 0 ? allow_force : true;
  g_rx.rcvbuf_warned = false;
}

void _vorn_csi_data_set_batch(bool batch) { g_rx.batch = batch; }

vorn_csi_data_counters vorn_csi_data_counters_get() {
  const Counters& c = g_rx.counters;
  return {c.reads.load(std::memory_order_relaxed), c.bytes.load(std::memory_order_relaxed),
          c.cut_records.load(std::memory_order_relaxed), c.socket_buffer.load()};
}
