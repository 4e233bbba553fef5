// Fuzz entry: arbitrary bytes through the stream parser (statistics and
// record dump behind it), plus the dump and the statistics on the raw bytes.
// Byte 0 picks the feed; the rest is the stream.
//   bit 7 clear: append copies, byte 0 * 4 bytes at a time (0: 65535).
//   bit 7 set:   zero-copy feed as the receive thread does it: the stream,
//                repeated, is written straight into the parser's own buffer
//                and framed in place, each read taking all the room left
//                (bits 0-6 zero) or (bits 0-6) * 64 bytes, until more than a
//                whole buffer went through, so the buffer is filled to its end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vorn/csi_parser.h"
#include "vorn/csi_statistics.h"

namespace {

void append_copies(const std::uint8_t* stream, std::size_t len, std::size_t chunk) {
  for (std::size_t off = 0; off < len; off += chunk) {
    const std::size_t n = len - off < chunk ? len - off : chunk;
    vorn_csi_parser_buffer_append(stream + off, static_cast<std::uint16_t>(n));
  }
  vorn_csi_parser_buffer_append(nullptr, 0);
}

void zero_copy_feed(const std::uint8_t* stream, std::size_t len, std::size_t read_size) {
  vorn_csi_data* context = nullptr;
  std::uint8_t* buffer = nullptr;
  std::uint32_t* size = nullptr;
  std::uint32_t* used = nullptr;
  if (len == 0 || vorn_csi_parser_buffer_retrieve(&context, &buffer, &size, &used) != 0) return;
  const std::size_t total = *size + len;  // more than one whole buffer
  std::size_t fed = 0;
  while (fed < total) {
    const std::size_t room = *size - *used;
    // Every record is shorter than the buffer, so framing always makes room;
    // a full buffer would stall a receive thread for good.
    if (room == 0) __builtin_trap();
    std::size_t n = read_size == 0 || read_size > room ? room : read_size;
    if (n > total - fed) n = total - fed;
    for (std::size_t i = 0; i < n; ++i) buffer[*used + i] = stream[(fed + i) % len];
    *used += static_cast<std::uint32_t>(n);
    fed += n;
    vorn_csi_parser_buffer_process(context);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size == 0) return 0;
  const std::uint8_t* stream = data + 1;
  const std::size_t len = size - 1;

  if (vorn_csi_parser_init(nullptr, nullptr, 0) != 0) return 0;
  if (data[0] & 0x80) {
    zero_copy_feed(stream, len, (data[0] & 0x7Fu) * 64u);
  } else {
    append_copies(stream, len, data[0] == 0 ? 65535 : data[0] * 4u);
  }
  vorn_csi_parser_deinit(nullptr);

  // The raw bytes as one record of exactly their length: the readers must stay inside it.
  std::vector<std::uint8_t> copy(stream, stream + len);
  vorn_csi_statistics_node_update(copy.data(), static_cast<std::uint32_t>(copy.size()));
  vorn_csi_parser_packet_dump(nullptr, copy.data(), static_cast<std::int32_t>(copy.size()), 255);
  return 0;
}
