// Feeds arbitrary bytes through the TCP line framing in chunks whose sizes
// come from the input, and the item counter over every line taken. The lines
// taken plus their newlines and the unfinished rest must give back the bytes
// received, and no line may pass the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "request_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t maxLine = 1 + data[0] % 64;
  const size_t chunk = 1 + data[1] % 97;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  LineBuffer buffer;
  std::string rebuilt;
  std::string line;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    appendBytes(&buffer, bytes.substr(at, chunk));
    LineStatus status;
    while ((status = takeLine(&buffer, maxLine, &line)) == LineStatus::line) {
      if (line.size() > maxLine) std::abort();
      const size_t items = countItems(line, 8);
      if (items > 9) std::abort();
      rebuilt += line;
      rebuilt += '\n';
    }
    if (status == LineStatus::tooLong) {
      if (unfinished(buffer).size() <= maxLine) std::abort();
      return 0;  // the server closes such a connection
    }
  }
  rebuilt += unfinished(buffer);
  if (rebuilt != bytes) std::abort();
  return 0;
}
