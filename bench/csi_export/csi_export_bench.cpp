// csi_export throughput on one synthesised capture: 40,000 records, four
// stations, 256 subcarriers 1x1 (80 MHz), 44 MB. Each repetition runs every
// measurement once, in turn, so that both sides of a comparison see the same
// machine load; the figures are the median and the range over the repetitions.
//
//   decode       capture bytes in memory -> parser buffer -> framing, statistics,
//                metadata and coefficients into the per-station arrays
//   library      the same framing, then the CSI library's metadata and decode
//                functions into arrays allocated once, before the runs (a live
//                viewer's path: no fresh memory per run)
//   memcpy       the same bytes copied through the same parser-sized buffer (the
//                floor: touching every byte once)
//   plain loop   the same records decoded word by word with the scalar word
//                decoder and ldexp, into the same arrays (what a straightforward
//                reader does)
//   npy export   the capture file (in the page cache) read, decoded and written
//                as .npy files by the export core while reading (each array
//                through its reused 256 KiB buffer), renamed into place
//   npy whole    the same, every group first kept whole in memory and then
//                written (the path the other formats take)
//   csi_export   the program itself, started for the same job
//   file copy    the capture file read and written to a new file in the same
//                folder (the page-cache floor for the export)
//
// Usage: csi_export_bench [--reps N] [--dir FOLDER] [--program PATH]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "csi_synth/synth.h"
#include "export_core.h"
#include "npy_stream.h"
#include "vorn/csi_arrays.h"
#include "vorn/csi_parser.h"
#include "vorn/csi_record.h"
#include "writers.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::uint32_t kRecords = 40000;

std::vector<std::uint8_t> make_capture(std::vector<csi_synth::RecordInfo>& log) {
  csi_synth::CaptureConfig cfg;
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto st = csi_synth::make_station(i);
    st.bandwidth_mhz = 80;
    cfg.stations.push_back(st);
  }
  cfg.records = kRecords;
  std::vector<std::uint8_t> out;
  csi_synth::append_capture(out, cfg, &log);
  return out;
}

struct timing {
  double wall;
  double cpu;  // of this process, or of the child for a started program
};

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double g_child_cpu = 0;  // set by run_program

timing measure(const std::function<void()>& work) {
  g_child_cpu = 0;
  const double cpu = cpu_now();
  const auto start = clock_type::now();
  work();
  const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
  return {wall, g_child_cpu > 0 ? g_child_cpu : cpu_now() - cpu};
}

void decode_in_memory(const std::vector<std::uint8_t>& bytes) {
  vorn::bench::quiet_stdout quiet;
  csi_export::export_state state;
  if (csi_export::export_begin(state) != 0 || csi_export::export_feed(state, bytes.data(), bytes.size()) != 0)
    std::abort();
  csi_export::export_end(state);
  if (state.records != kRecords) std::abort();
}

// The CSI library alone, as a live viewer uses it: framing and statistics by
// the parser, then metadata and coefficients into arrays allocated once.
struct preallocated {
  std::vector<std::complex<float>> csi;
  std::vector<vorn_csi_record_meta> meta;
  std::size_t records = 0;
};

std::int32_t into_preallocated(void* user, std::uint8_t* record, std::uint32_t length) {
  auto& p = *static_cast<preallocated*>(user);
  vorn_csi_record_meta& m = p.meta[p.records];
  vorn_csi_record_meta_read(record, length, &m);
  const std::size_t n = vorn_csi_shape_size(m.shape);
  vorn_csi_record_decode(record, length, {p.csi.data() + p.records * n, n});
  p.records++;
  return 0;
}

void decode_preallocated(const std::vector<std::uint8_t>& bytes, preallocated& p) {
  vorn::bench::quiet_stdout quiet;
  p.records = 0;
  vorn_csi_data* context;
  std::uint8_t* buffer;
  std::uint32_t *size, *held;
  if (vorn_csi_parser_init(into_preallocated, &p, 0) != 0 ||
      vorn_csi_parser_buffer_retrieve(&context, &buffer, &size, &held) != 0)
    std::abort();
  for (std::size_t off = 0; off < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(*size - *held, bytes.size() - off);
    std::memcpy(buffer + *held, bytes.data() + off, n);
    *held += static_cast<std::uint32_t>(n);
    vorn_csi_parser_buffer_process(context);
    off += n;
  }
  vorn_csi_parser_deinit(into_preallocated);
  if (p.records != kRecords) std::abort();
}

volatile std::uint8_t g_sink;

void copy_through_buffer(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> buffer(VORN_CSI_PARSER_BUF_SIZE);
  for (std::size_t off = 0; off < bytes.size(); off += buffer.size()) {
    const std::size_t n = std::min(buffer.size(), bytes.size() - off);
    std::memcpy(buffer.data(), bytes.data() + off, n);
    g_sink = buffer[n / 2];
  }
}

// Word by word with the scalar decoder, records found through the synthesiser's log.
void plain_loop(const std::vector<std::uint8_t>& bytes, const std::vector<csi_synth::RecordInfo>& log) {
  std::vector<std::complex<float>> csi;
  std::vector<std::uint64_t> rx_time;
  csi.reserve(std::size_t{kRecords} * 256);
  for (const csi_synth::RecordInfo& r : log) {
    const vorn_csi_header h = vorn_csi_header_load(bytes.data() + r.offset);
    const std::span<const std::uint8_t> data{bytes.data() + r.offset + VORN_CSI_HEADER_LEN, h.data_bytes};
    const std::uint32_t n = vorn_csi_word_count(h);
    for (std::uint32_t i = 0; i < n; ++i) {
      const vorn_csi_word w = vorn_csi_word_decode(vorn_csi_word_at(data, i), h.format_type ? h.format_type : 1);
      csi.emplace_back(static_cast<float>(std::ldexp(w.real, w.exponent)),
                       static_cast<float>(std::ldexp(w.imag, w.exponent)));
    }
    rx_time.push_back(h.RX_time);
  }
  g_sink = static_cast<std::uint8_t>(csi.size() + rx_time.size());
}

void npy_export(const std::string& capture, const std::string& out, bool streamed) {
  vorn::bench::quiet_stdout quiet;
  csi_export::export_state state;
  csi_export::npy_stream stream;
  std::string error;
  if (streamed) {
    if (!csi_export::npy_stream_open(stream, out, {}, error)) std::abort();
    state.sink = csi_export::npy_stream_sink(stream);
  }
  if (csi_export::export_begin(state) != 0) std::abort();
  const int fd = open(capture.c_str(), O_RDONLY);
  for (;;) {
    const ssize_t n =
        read(fd, state.rx_buf + *state.buf_len, std::min<std::size_t>(*state.buf_size - *state.buf_len, 256 * 1024));
    if (n <= 0) break;
    if (csi_export::export_process(state, static_cast<std::uint32_t>(n)) != 0) std::abort();
  }
  close(fd);
  csi_export::export_end_input(state);
  csi_export::export_end(state);
  const bool written = streamed
                           ? csi_export::npy_stream_finish(stream, state, error)
                           : csi_export::write_export(state.groups, {out, csi_export::output_format::npy, {}}, error);
  if (!written) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
}

void run_program(const std::string& program, const std::string& capture, const std::string& out) {
  const char* argv[] = {program.c_str(), capture.c_str(), "-o", out.c_str(), "--no-progress", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  g_child_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void file_copy(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
  }
  close(in);
  close(out);
}

struct series {
  const char* name;
  std::vector<timing> times;
};

struct spread {
  double median, low, high;
};

spread rates(std::vector<double> t, double bytes) {
  std::sort(t.begin(), t.end());
  return {bytes / t[t.size() / 2] / 1e9, bytes / t.back() / 1e9, bytes / t.front() / 1e9};
}

void report(const series& s, double bytes) {
  std::vector<double> wall, cpu;
  for (const timing& t : s.times) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  const spread w = rates(wall, bytes), c = rates(cpu, bytes);
  std::printf("  %-12s wall %6.2f GB/s (%5.2f .. %5.2f)   CPU %6.2f GB/s (%5.2f .. %5.2f)\n", s.name, w.median, w.low,
              w.high, c.median, c.low, c.high);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 9;
  std::string dir = "/tmp";
  std::string program;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--reps")
      reps = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--dir")
      dir = argv[i + 1];
    else if (opt == "--program")
      program = argv[i + 1];
  }
  std::vector<csi_synth::RecordInfo> log;
  const std::vector<std::uint8_t> bytes = make_capture(log);
  const std::filesystem::path work = std::filesystem::path(dir) / ("csi_export_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  const std::string capture = (work / "capture.bin").string();
  if (csi_synth::write_file(capture.c_str(), bytes) < 0) return 1;

  series decode{"decode", {}}, library{"library", {}}, copy{"memcpy", {}}, plain{"plain loop", {}};
  preallocated arrays;
  arrays.csi.resize(std::size_t{kRecords} * 256);
  arrays.meta.resize(kRecords);
  series npy{"npy export", {}}, whole{"npy whole", {}}, prog{"csi_export", {}}, fcopy{"file copy", {}};
  for (int rep = 0; rep < reps; ++rep) {
    decode.times.push_back(measure([&] { decode_in_memory(bytes); }));
    library.times.push_back(measure([&] { decode_preallocated(bytes, arrays); }));
    copy.times.push_back(measure([&] { copy_through_buffer(bytes); }));
    plain.times.push_back(measure([&] { plain_loop(bytes, log); }));
    const std::string out = (work / ("npy" + std::to_string(rep))).string();
    npy.times.push_back(measure([&] { npy_export(capture, out, true); }));
    std::filesystem::remove_all(out);
    whole.times.push_back(measure([&] { npy_export(capture, out, false); }));
    std::filesystem::remove_all(out);
    if (!program.empty()) {
      const std::string pout = (work / ("prog" + std::to_string(rep) + "/")).string();
      prog.times.push_back(measure([&] { run_program(program, capture, pout); }));
      std::filesystem::remove_all(pout);
    }
    const std::string copy_to = (work / "copy.bin").string();
    fcopy.times.push_back(measure([&] { file_copy(capture, copy_to); }));
    std::filesystem::remove(copy_to);
  }
  std::filesystem::remove_all(work);

  const double size = static_cast<double>(bytes.size());
  std::printf(
      "csi_export benchmark: %u records, 4 stations, 1x1x256, %.1f MB of capture; %d repetitions, "
      "interleaved;\nGB/s of capture bytes, median (min .. max), from wall time and from CPU time\n",
      kRecords, size / 1e6, reps);
  std::printf("in memory:\n");
  for (const series* s : {&decode, &library, &copy, &plain}) report(*s, size);
  std::printf("to files in %s (page cache):\n", dir.c_str());
  for (const series* s : {&npy, &whole, &prog, &fcopy})
    if (!s->times.empty()) report(*s, size);
  return 0;
}
