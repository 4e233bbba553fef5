// Frame statistics of the frame loop: frame times, frame rate and CPU per frame.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

// Frame times in nanoseconds, kept in logarithmic buckets so the loop never
// allocates whatever the frame count: exact below 256 ns, within 0.4% above.
inline constexpr uint32_t kExactBuckets = 256;
inline constexpr uint32_t kSubBuckets = 128;
inline constexpr uint32_t kHistogramBuckets = kExactBuckets + 56 * kSubBuckets;

struct FrameTimeHistogram {
  std::array<uint64_t, kHistogramBuckets> counts{};
  uint64_t frames = 0;
  uint64_t total_ns = 0;
  uint64_t max_ns = 0;
};

void histogram_add(FrameTimeHistogram& h, uint64_t ns);
// Nearest-rank percentile (0 < p <= 100) in nanoseconds, the bucket's middle; 0 without frames.
uint64_t histogram_percentile(const FrameTimeHistogram& h, double percent);

struct FrameStats {
  uint64_t frames = 0;
  double elapsed_s = 0;
  double fps = 0;
  double mean_ms = 0, p50_ms = 0, p95_ms = 0, p99_ms = 0, max_ms = 0;
  double cpu_main_ms = 0;     // main-thread CPU per frame
  double cpu_process_ms = 0;  // whole-process CPU per frame (driver threads included)
};

// The frame loop's calls: start, one mark per loop pass (rendered or skipped), end.
void stats_loop_start();
void stats_frame_done(bool rendered);
void stats_loop_end();
FrameStats stats_result();

void print_stats(FILE* stream, const FrameStats& s);
std::string stats_json(const FrameStats& s);
// After the loop: prints and/or writes the statistics the options ask for;
// the exit status (1 when the JSON file could not be written).
int report_frame_stats();
