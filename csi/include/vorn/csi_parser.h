// Stream parser: frames CSI records out of a byte stream and hands them, after
// the per-station statistics, to one registered callback or to the record dump.
#pragma once

#include <cstddef>
#include <cstdint>

// The record pointer is valid only during the call; the callback may change
// the record in place.
using vorn_csi_rx_callback = std::int32_t (*)(void* user_data, std::uint8_t* record, std::uint32_t length);

inline constexpr std::uint32_t VORN_CSI_PARSER_BUF_SIZE = 329280;

struct vorn_csi_data {
  std::int32_t initialized;
  std::uint8_t* rx_buf;
  std::uint32_t buf_size;
  std::uint32_t buf_len;
  vorn_csi_rx_callback callback;
  void* user_data;
};

std::int32_t vorn_csi_parser_init(vorn_csi_rx_callback callback, void* user_data, std::int32_t force_format);
std::int32_t vorn_csi_parser_deinit(vorn_csi_rx_callback callback);
std::int32_t vorn_csi_parser_register_callback(vorn_csi_rx_callback callback, void* user_data);
std::int32_t vorn_csi_parser_unregister_callback();
std::int32_t vorn_csi_parser_buffer_append(const void* data, std::uint16_t length);
std::int32_t vorn_csi_parser_buffer_process(vorn_csi_data* context);
std::int32_t vorn_csi_parser_buffer_retrieve(vorn_csi_data** context, std::uint8_t** rx_buf, std::uint32_t** buf_size,
                                             std::uint32_t** buf_len);
std::int32_t vorn_csi_parser_packet_process(vorn_csi_data* context, std::uint8_t* record, std::uint32_t length);

// Record dump: prints the header lines, the checksum test and, for level >= 2,
// one line per data word. Returns -1 bad argument, 0 ok or level <= 0,
// -2 checksum mismatch, 1 record with error, no data or unreadable data.
std::int32_t vorn_csi_parser_packet_dump(void* user_data, std::uint8_t* record, std::int32_t length,
                                         std::int32_t level);

// Text of the rate field as printed by the dump ("HE-MCS-7(LDPC)...").
// `out` holds at least 128 bytes.
void vorn_csi_rate_text(std::uint32_t rate, char* out, std::size_t size);
