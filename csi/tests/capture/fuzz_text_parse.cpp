// Fuzz target: the chanspec, channel-list, frame-name and MAC text parsers
// on arbitrary text; nothing may read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vorn/csi_text_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first NUL for the parsers
  vorn_csi_util_chanspec_aton(text.c_str());
  vorn_chanspec_list list{};
  vorn_csi_util_parse_channel_list(text.c_str(), &list, static_cast<int>(size % 16) + 1);
  vorn_fc_mask mask{};
  vorn_csi_util_parse_fc_mask_list(text.c_str(), &mask);
  uint8_t mac[6];
  vorn_csi_util_mac_string_to_array(text.c_str(), mac);
  return 0;
}
