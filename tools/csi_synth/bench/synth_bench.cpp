// Generation speed of the capture synthesiser. Run:
//   build/default/tools/csi_synth/csi_synth_bench
#include <benchmark/benchmark.h>

#include "csi_synth/synth.h"

namespace {

// Builds a one-station capture from station 0's defaults with equal space-time and receive stream
// counts, so each record carries streams squared times the bandwidth's subcarrier count data
// words.
csi_synth::CaptureConfig capture(uint32_t records, uint16_t mhz, uint8_t streams, uint8_t format) {
  csi_synth::CaptureConfig cfg;
  auto s = csi_synth::make_station(0);
  s.bandwidth_mhz = mhz;
  s.sts_streams = streams;
  s.rx_streams = streams;
  s.format = format;
  cfg.stations = {s};
  cfg.records = records;
  return cfg;
}

// The decoder benchmark's input: 40,000 records of 256 subcarriers, 1x1.
void BM_DecoderBenchCapture(benchmark::State& state) {
  const auto cfg = capture(40000, 80, 1, static_cast<uint8_t>(state.range(0)));
  std::vector<uint8_t> out;
  // 40,000 records of 80 + 1024 bytes come to about 44 MB, so this reservation keeps vector growth
  // out of the timed loop.
  out.reserve(45u << 20);
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(csi_synth::append_capture(out, cfg));
  }
  // Each iteration produces identical bytes, so the last iteration's size stands for every
  // iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cfg.records));
}
// Runs once for each data format from 1 to 5, passed in through state.range(0).
BENCHMARK(BM_DecoderBenchCapture)->DenseRange(1, 5)->Unit(benchmark::kMillisecond);

// Largest records: 160 MHz, 4x4.
void BM_Wide4x4(benchmark::State& state) {
  // In format 2, 16 stream pairs of 512 subcarriers give 32768 data bytes per record.
  const auto cfg = capture(200, 160, 4, 2);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(csi_synth::append_capture(out, cfg));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cfg.records));
}
BENCHMARK(BM_Wide4x4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
