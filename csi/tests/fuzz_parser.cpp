// Fuzz entry: arbitrary bytes through the stream parser (statistics and
// record dump behind it), plus the dump and the statistics on the raw bytes.
// Byte 0 picks the append chunk size; the rest is the stream.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vorn/csi_parser.h"
#include "vorn/csi_statistics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t chunk = data[0] == 0 ? 65535 : data[0] * 4u;
  const std::uint8_t* stream = data + 1;
  const std::size_t len = size - 1;

  if (vorn_csi_parser_init(nullptr, nullptr, 0) != 0) return 0;
  for (std::size_t off = 0; off < len; off += chunk) {
    const std::size_t n = len - off < chunk ? len - off : chunk;
    vorn_csi_parser_buffer_append(stream + off, static_cast<std::uint16_t>(n));
  }
  vorn_csi_parser_buffer_append(nullptr, 0);
  vorn_csi_parser_deinit(nullptr);

  // The raw bytes as one record of exactly their length: the readers must stay inside it.
  std::vector<std::uint8_t> copy(stream, stream + len);
  vorn_csi_statistics_node_update(copy.data(), static_cast<std::uint32_t>(copy.size()));
  vorn_csi_parser_packet_dump(nullptr, copy.data(), static_cast<std::int32_t>(copy.size()), 255);
  return 0;
}
