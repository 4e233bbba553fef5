// Decoder throughput, in records per second, on one synthesised capture of
// 40,000 records with 256 subcarriers, 1x1, from four stations:
//   FramingStatistics  parser framing + per-station statistics, no printout
//   Printout           framing + statistics + the full record dump
//   PrintfDataLines    plain printf of the same DATA lines (the floor to beat)
//   WholeRun           lorrel end to end: printout, log, station files, charts
// Standard output goes to /dev/null while a benchmark runs, fully buffered as
// lorrel sets it up for a file or pipe, so the printf floor is not held back
// by line buffering; the report is printed to the real standard output in
// between.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "csi_synth/synth.h"
#include "decoder.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"

namespace {

constexpr std::uint32_t RECORDS = 40000;

const std::vector<std::uint8_t>& capture_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    csi_synth::CaptureConfig cfg;
    for (std::uint32_t i = 0; i < 4; ++i) {
      auto st = csi_synth::make_station(i);
      st.bandwidth_mhz = 80;  // 256 subcarriers
      cfg.stations.push_back(st);
    }
    cfg.records = RECORDS;
    std::vector<std::uint8_t> out;
    csi_synth::append_capture(out, cfg);
    return out;
  }();
  return bytes;
}

// Sends standard output to /dev/null for the lifetime of the object.
struct quiet_stdout {
  int saved;
  quiet_stdout() {
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
};

std::int32_t count_only(void*, std::uint8_t*, std::uint32_t) { return 0; }

void feed(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t off = 0; off < bytes.size(); off += CSI_DECODER_READ_CHUNK) {
    const std::size_t n = std::min<std::size_t>(CSI_DECODER_READ_CHUNK, bytes.size() - off);
    vorn_csi_parser_buffer_append(bytes.data() + off, static_cast<std::uint16_t>(n));
  }
}

void run_parser(benchmark::State& state, vorn_csi_rx_callback callback) {
  const auto& bytes = capture_bytes();
  quiet_stdout quiet;
  for (auto _ : state) {
    vorn_csi_parser_init(callback, nullptr, 0);
    feed(bytes);
    vorn_csi_parser_deinit(callback);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * RECORDS);
}

void FramingStatistics(benchmark::State& state) { run_parser(state, count_only); }
void Printout(benchmark::State& state) { run_parser(state, nullptr); }

// The same DATA lines as the dump prints, formatted by printf.
void PrintfDataLines(benchmark::State& state) {
  const auto& bytes = capture_bytes();
  quiet_stdout quiet;
  for (auto _ : state) {
    std::size_t off = 0;
    while (off + VORN_CSI_HEADER_LEN <= bytes.size()) {
      const vorn_csi_header h = vorn_csi_header_load(bytes.data() + off);
      const std::uint32_t length = VORN_CSI_HEADER_LEN + h.data_bytes;
      const auto data = vorn_csi_record_data(bytes.data() + off, length, h);
      std::size_t index = 0;
      for (int s = 0; s < h.sts_streams; ++s) {
        for (int r = 0; r < h.rx_streams; ++r) {
          for (int k = 0; k < h.subcarriers; ++k, ++index) {
            const std::uint32_t word = vorn_csi_word_at(data, index);
            const vorn_csi_word w = vorn_csi_word_decode(word, h.format_type ? h.format_type : 1);
            const double scale = std::ldexp(1.0, w.exponent);
            const double x = w.real * scale, y = w.imag * scale;
            const double phase = x != 0 ? std::atan(y / x) : 0.0;
            const double angle = x != 0 ? phase / 6.283185307179586 * 180 : 0.0;
            std::printf(
                "DATA[ %d ] = 0x%X  ( %d %d %d ) = ( %d + i * %d ) * (2^ %d ) = %lf + i * %lf     %lf %lf %lf\n",
                static_cast<int>(index), word, r + 1, s + 1, vorn_csi_subcarrier_number(k, h.subcarriers, h.features & 1),
                w.real, w.imag, w.exponent, x, y, std::sqrt(x * x + y * y), phase, angle);
          }
        }
      }
      off += length;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * RECORDS);
}

void WholeRun(benchmark::State& state) {
  const auto& bytes = capture_bytes();
  namespace fs = std::filesystem;
  const fs::path old = fs::current_path();
  char tmpl[] = "/tmp/csi_decode_bench_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  fs::current_path(dir);
  if (std::FILE* f = std::fopen("bench.bin", "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  {
    quiet_stdout quiet;
    for (auto _ : state) {
      char prog[] = "lorrel", input[] = "bench.bin";
      char* argv[] = {prog, input, nullptr};
      csi_main_decoder(2, argv);
      state.PauseTiming();
      fs::remove_all("temp");
      state.ResumeTiming();
    }
  }
  fs::current_path(old);
  fs::remove_all(dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * RECORDS);
}

}  // namespace

BENCHMARK(FramingStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Printout)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PrintfDataLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  static char out_buffer[1 << 18];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
