// Fuzz entry: arbitrary bytes through the stream parser (statistics and
// record dump behind it), plus the dump and the statistics on the raw bytes.
// Byte 0 picks the feed; the rest is the stream.
//   bit 7 clear: append copies, byte 0 * 4 bytes at a time (0: 65535).
//   bit 7 set:   zero-copy feed as the receive thread does it: bytes are
//                written straight into the parser's own buffer, each read
//                taking all the room left, and framed in place. Well-formed
//                filler records come first so that the stream starts
//                (bits 0-6) * 16 bytes before the end of the buffer: the first
//                read fills the buffer to its very end and the stream's
//                records straddle it. Records go to a callback that only
//                counts them (the dump is covered by the copy feed and the
//                raw-bytes dump below).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"
#include "vorn/csi_statistics.h"

namespace {

std::int32_t count_only(void*, std::uint8_t*, std::uint32_t) { return 0; }

void append_copies(const std::uint8_t* stream, std::size_t len, std::size_t chunk) {
  for (std::size_t off = 0; off < len; off += chunk) {
    const std::size_t n = len - off < chunk ? len - off : chunk;
    vorn_csi_parser_buffer_append(stream + off, static_cast<std::uint16_t>(n));
  }
  vorn_csi_parser_buffer_append(nullptr, 0);
}

// Well-formed records without words, `total` bytes together (a multiple of 4, at least 80).
std::vector<std::uint8_t> filler(std::size_t total) {
  constexpr std::size_t kLargest = VORN_CSI_HEADER_LEN + 65532;
  std::vector<std::size_t> sizes;
  while (total > kLargest + VORN_CSI_HEADER_LEN) {
    sizes.push_back(kLargest);
    total -= kLargest;
  }
  if (total > kLargest) {
    sizes.push_back(total - VORN_CSI_HEADER_LEN);
    total = VORN_CSI_HEADER_LEN;
  }
  sizes.push_back(total);
  std::vector<std::uint8_t> out;
  for (std::size_t size : sizes) {
    vorn_csi_header h{};
    h.magic = VORN_CSI_MAGIC;
    h.header_len = VORN_CSI_HEADER_LEN;
    h.data_bytes = static_cast<std::uint16_t>(size - VORN_CSI_HEADER_LEN);
    const std::size_t at = out.size();
    out.resize(at + size);
    vorn_csi_header_store(out.data() + at, h);
  }
  return out;
}

void zero_copy_feed(const std::uint8_t* stream, std::size_t len, std::size_t back) {
  vorn_csi_data* context = nullptr;
  std::uint8_t* buffer = nullptr;
  std::uint32_t* size = nullptr;
  std::uint32_t* used = nullptr;
  if (vorn_csi_parser_buffer_retrieve(&context, &buffer, &size, &used) != 0) return;
  std::vector<std::uint8_t> bytes = filler(*size - back);
  bytes.insert(bytes.end(), stream, stream + len);
  for (std::size_t fed = 0; fed < bytes.size();) {
    const std::size_t room = *size - *used;
    // Every record is shorter than the buffer, so framing always makes room;
    // a full buffer would stall a receive thread for good.
    if (room == 0) __builtin_trap();
    const std::size_t n = std::min(room, bytes.size() - fed);
    std::memcpy(buffer + *used, bytes.data() + fed, n);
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

  const bool zero_copy = (data[0] & 0x80) != 0;
  const vorn_csi_rx_callback callback = zero_copy ? count_only : nullptr;
  if (vorn_csi_parser_init(callback, nullptr, 0) != 0) return 0;
  if (zero_copy) {
    zero_copy_feed(stream, len, (data[0] & 0x7Fu) * 16u);
  } else {
    append_copies(stream, len, data[0] == 0 ? 65535 : data[0] * 4u);
  }
  vorn_csi_parser_deinit(callback);

  // The raw bytes as one record of exactly their length: the readers must stay inside it.
  std::vector<std::uint8_t> copy(stream, stream + len);
  vorn_csi_statistics_node_update(copy.data(), static_cast<std::uint32_t>(copy.size()));
  vorn_csi_parser_packet_dump(nullptr, copy.data(), static_cast<std::int32_t>(copy.size()), 255);
  return 0;
}
