// Arbitrary bytes through the whole export path: framing, metadata, decoding
// into per-station groups with null subcarriers dropped and pilots zeroed,
// then amplitude and unwrapped phase over every group.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "export_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {  // the parser's messages would drown the fuzzer's
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return true;
  }();
  (void)quiet;
  csi_export::export_state state;
  state.options.null_tones = csi_export::mask_action::drop;
  state.options.pilot_tones = csi_export::mask_action::zero;
  if (csi_export::export_begin(state) != 0) std::abort();
  // Two inputs, split in the middle: a record cut by the split must not be completed.
  csi_export::export_feed(state, data, size / 2);
  csi_export::export_end_input(state);
  csi_export::export_feed(state, data + size / 2, size - size / 2);
  csi_export::export_end_input(state);
  csi_export::export_end(state);
  if (state.garbage() > state.bytes_in) std::abort();
  std::size_t kept = 0;
  for (const csi_export::group& g : state.groups) {
    kept += g.records;
    std::vector<csi_export::named_array> arrays;
    std::vector<std::vector<float>> storage;
    if (!csi_export::group_arrays(g, {true, true, true}, arrays, storage)) std::abort();
    for (const csi_export::named_array& a : arrays)
      if (a.shape.front() != g.records && a.name != "subcarrier") std::abort();
  }
  if (kept + state.unreadable > state.records) std::abort();
  return 0;
}
