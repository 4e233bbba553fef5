// Decoder throughput, in records per second, on one synthesised capture of
// 40,000 records with 256 subcarriers, 1x1, from four stations:
//   FramingStatistics  parser framing + per-station statistics, no printout
//   Printout           framing + statistics + the full record dump
//   PrintfDataLines    plain printf of the same DATA lines (the floor to beat)
//   WholeRun           lorrel end to end: printout, log, station files, charts
// With --interleaved=REPS[,kRecords] (default 5 repetitions of 10,000 records)
// the printf floor, the printout and the whole run are instead interleaved
// within each repetition and summarised as median and min-max, with the CPU
// of the run's children (shell commands, gnuplot) counted apart.
// Standard output goes to /dev/null while a benchmark runs, fully buffered as
// lorrel sets it up for a file or pipe, so the printf floor is not held back
// by line buffering; the report is printed to the real standard output in
// between.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "csi_synth/synth.h"
#include "decoder.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"

namespace {

std::uint32_t kRecords = 40000;

const std::vector<std::uint8_t>& capture_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    csi_synth::CaptureConfig cfg;
    for (std::uint32_t i = 0; i < 4; ++i) {
      auto st = csi_synth::make_station(i);
      st.bandwidth_mhz = 80;  // 256 subcarriers
      cfg.stations.push_back(st);
    }
    cfg.records = kRecords;
    std::vector<std::uint8_t> out;
    csi_synth::append_capture(out, cfg);
    return out;
  }();
  return bytes;
}

// Sends standard output to /dev/null for the lifetime of the object.
std::int32_t count_only(void*, std::uint8_t*, std::uint32_t) { return 0; }

void feed(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t off = 0; off < bytes.size(); off += kCsiDecoderReadChunk) {
    const std::size_t n = std::min<std::size_t>(kCsiDecoderReadChunk, bytes.size() - off);
    vorn_csi_parser_buffer_append(bytes.data() + off, static_cast<std::uint16_t>(n));
  }
}

void run_parser(benchmark::State& state, vorn_csi_rx_callback callback) {
  const auto& bytes = capture_bytes();
  vorn::bench::quiet_stdout quiet;
  for (auto _ : state) {
    vorn_csi_parser_init(callback, nullptr, 0);
    feed(bytes);
    vorn_csi_parser_deinit(callback);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

void FramingStatistics(benchmark::State& state) { run_parser(state, count_only); }
void Printout(benchmark::State& state) { run_parser(state, nullptr); }

// The same DATA lines as the dump prints, formatted by printf.
void printf_data_lines() {
  const auto& bytes = capture_bytes();
  {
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
                static_cast<int>(index), word, r + 1, s + 1,
                vorn_csi_subcarrier_number(k, h.subcarriers, h.features & 1), w.real, w.imag, w.exponent, x, y,
                std::sqrt(x * x + y * y), phase, angle);
          }
        }
      }
      off += length;
    }
  }
}

void PrintfDataLines(benchmark::State& state) {
  vorn::bench::quiet_stdout quiet;
  for (auto _ : state) printf_data_lines();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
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
    vorn::bench::quiet_stdout quiet;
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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

// --- Interleaved comparison -------------------------------------------------
// Each repetition runs the printf floor, the printout and the whole lorrel run
// one after the other, standard output going to a file (truncated before each
// phase) as when the printout is kept. CPU is taken with getrusage: the
// process's own (user + system) and, for the whole run, its children's
// (the shell commands and gnuplot, reaped by the run itself).

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

struct cpu_times {
  double self, children;
};

cpu_times cpu_now() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return {seconds(self.ru_utime) + seconds(self.ru_stime), seconds(children.ru_utime) + seconds(children.ru_stime)};
}

struct phase_sample {
  double wall, self, children;
};

// Runs `work` with standard output sent to `out_path` (emptied first).
phase_sample measure(const std::function<void()>& work, const char* out_path) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int file = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, STDOUT_FILENO);
  close(file);
  const cpu_times before = cpu_now();
  const auto start = std::chrono::steady_clock::now();
  work();
  std::fflush(stdout);
  const auto stop = std::chrono::steady_clock::now();
  const cpu_times after = cpu_now();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return {std::chrono::duration<double>(stop - start).count(), after.self - before.self,
          after.children - before.children};
}

struct summary {
  double median, min, max;
};

summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

void print_row(const char* name, const char* what, const std::vector<double>& v) {
  const summary s = summarise(v);
  std::printf("%-28s %-14s median %8.3f  min %8.3f  max %8.3f\n", name, what, s.median, s.min, s.max);
}

int interleaved(int repetitions) {
  namespace fs = std::filesystem;
  const auto& bytes = capture_bytes();
  char tmpl[] = "/tmp/csi_decode_cmp_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  if (std::FILE* f = std::fopen("bench.bin", "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::vector<double> pf_wall, pf_cpu, po_wall, po_cpu, run_wall, run_self, run_children, ratio_po, ratio_run;
  for (int r = 0; r < repetitions; ++r) {
    const phase_sample pf = measure(printf_data_lines, "printf.out");
    const phase_sample po = measure(
        [] {
          vorn_csi_parser_init(nullptr, nullptr, 0);
          feed(capture_bytes());
          vorn_csi_parser_deinit(nullptr);
        },
        "printout.out");
    const phase_sample run = measure(
        [] {
          char prog[] = "lorrel", input[] = "bench.bin";
          char* argv[] = {prog, input, nullptr};
          csi_main_decoder(2, argv);
        },
        "lorrel.out");
    fs::remove_all("temp");
    pf_wall.push_back(pf.wall);
    pf_cpu.push_back(pf.self);
    po_wall.push_back(po.wall);
    po_cpu.push_back(po.self);
    run_wall.push_back(run.wall);
    run_self.push_back(run.self);
    run_children.push_back(run.children);
    ratio_po.push_back(po.self / pf.self);
    ratio_run.push_back(run.self / pf.self);
  }
  fs::current_path(old);
  fs::remove_all(dir);
  std::printf("%u records x 256 subcarriers (%u DATA lines), %d repetitions, seconds:\n", kRecords, kRecords * 256,
              repetitions);
  print_row("printf floor", "wall", pf_wall);
  print_row("printf floor", "CPU", pf_cpu);
  print_row("printout (dump)", "wall", po_wall);
  print_row("printout (dump)", "CPU", po_cpu);
  print_row("whole lorrel run", "wall", run_wall);
  print_row("whole lorrel run", "own CPU", run_self);
  print_row("whole lorrel run", "children CPU", run_children);
  print_row("printout / printf", "CPU ratio", ratio_po);
  print_row("whole run own / printf", "CPU ratio", ratio_run);
  return 0;
}

}  // namespace

BENCHMARK(FramingStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Printout)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PrintfDataLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  static char out_buffer[1 << 18];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  // --interleaved=REPS[,kRecords]: the interleaved comparison instead of the benchmarks.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--interleaved", 13) == 0) {
      int reps = 5;
      unsigned records = 10000;
      if (argv[i][13] == '=') std::sscanf(argv[i] + 14, "%d,%u", &reps, &records);
      kRecords = records;
      return interleaved(std::max(reps, 1));
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
