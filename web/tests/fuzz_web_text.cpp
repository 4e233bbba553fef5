// Feeds outside text to the web layer's own parsers: listen addresses from
// options, Host and Cookie headers from requests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorn/web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string address;
  uint16_t port = 0;
  if (vorn_web_parse_listen(text, address, port) && address.empty()) __builtin_trap();
  vorn_web_host_is_loopback(text);
  vorn_web_is_loopback(text);
  const size_t split = text.find('\n');
  if (split != std::string_view::npos) {
    const std::string value = vorn_web_cookie(text.substr(split + 1), text.substr(0, split));
    if (value.size() > size) __builtin_trap();
  }
  return 0;
}
