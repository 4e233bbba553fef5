// Data receive paths: a sysfs file or a UDP socket read by one receive thread
// straight into the stream parser's buffer.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "vorn/csi_parser.h"

inline constexpr uint32_t VORN_CSI_RX_MODE_OFF = 0;
inline constexpr uint32_t VORN_CSI_RX_MODE_SYSFS = 1;
inline constexpr uint32_t VORN_CSI_RX_MODE_SOCKET = 2;

// Receive thread states.
inline constexpr uint32_t VORN_CSI_RX_CREATED = 1;
inline constexpr uint32_t VORN_CSI_RX_RUNNING = 2;
inline constexpr uint32_t VORN_CSI_RX_IDLE = 3;
inline constexpr uint32_t VORN_CSI_RX_STOP = 4;
inline constexpr uint32_t VORN_CSI_RX_STOPPED = 5;

inline constexpr uint16_t VORN_CSI_DEFAULT_PORT = 9999;
inline constexpr uint32_t VORN_CSI_RX_OWN_BUF_SIZE = 32928;

struct vorn_csi_data_state {
  uint32_t initialized;
  uint32_t rx_mode;
  int32_t sysfs_fd;
  int32_t socket_fd;
  std::atomic<uint32_t> thread_state;  // shared with the receive thread
  bool has_thread;                     // false: no thread handle
  pthread_t thread;
  vorn_csi_rx_callback callback;
  void* user_data;
  vorn_csi_data* parser;
  uint8_t* rx_buf;
  uint32_t* buf_size;
  uint32_t* buf_len;
};

// Returns 0, or -1 already initialized, -2 parser init, -3 parser buffer,
// -4 source open, -5 thread creation, -6 thread start timeout.
int32_t vorn_csi_data_init(uint32_t rx_mode, const char* sysfs_name, const char* ip_addr, uint16_t port,
                           vorn_csi_rx_callback callback, void* user_data);
// Returns the milliseconds spent waiting for the thread, or -1 when not initialized.
int32_t vorn_csi_data_deinit();

int32_t vorn_csi_data_sysfs_open(const char* path);
int32_t vorn_csi_data_sysfs_read(int32_t fd, uint8_t* buf, int32_t room);
int32_t vorn_csi_data_sysfs_close(int32_t fd);
int32_t vorn_csi_data_socket_open(const char* ip_addr, uint16_t port);
int32_t vorn_csi_data_socket_read(int32_t fd, uint8_t* buf, int32_t room);
int32_t vorn_csi_data_socket_close(int32_t fd);

void* _vorn_csi_data_RX_thread(void* state);

// What the receive path saw since its last start; readable from any thread
// while it runs and after it stopped.
struct vorn_csi_data_counters {
  uint64_t reads;         // reads that returned data (one datagram each on UDP)
  uint64_t bytes;         // bytes those reads returned
  uint64_t cut_records;   // UDP: datagrams that ended inside a record (its bytes were dropped)
  int32_t socket_buffer;  // UDP receive buffer granted by the kernel, in bytes as asked for; 0 without a socket
};
vorn_csi_data_counters vorn_csi_data_counters_get();
