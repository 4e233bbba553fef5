// Pieces the CSI benchmarks share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "csi_synth/synth.h"

namespace vorn::bench {

// Library messages (the parser's banner and statistics) go to /dev/null while
// this lives.
struct quiet_stdout {
  int saved;
  quiet_stdout() {
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;
};

// One record of the synthesiser's first station with the given subcarrier count.
inline std::vector<std::uint8_t> one_record(int subcarriers) {
  csi_synth::CaptureConfig cfg;
  csi_synth::StationConfig st = csi_synth::make_station(0);
  st.subcarriers = subcarriers;
  cfg.stations = {st};
  cfg.records = 1;
  std::vector<std::uint8_t> bytes;
  csi_synth::append_capture(bytes, cfg);
  return bytes;
}

}  // namespace vorn::bench
