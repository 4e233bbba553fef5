/*
 * Times the frame loop: wall time between successive marks goes into a logarithmic histogram, and
 * thread and process CPU clocks are read at the loop's start and end. The call order is
 * stats_loop_start, stats_frame_done once per pass, stats_loop_end, then stats_result or
 * report_frame_stats. A pass that renders nothing still moves the mark, so the next frame's time
 * does not include it. The histogram has a fixed size whatever the frame count, and percentiles
 * are taken from bucket middles.
 */
#include "frame_stats.h"

#include "options.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

struct StatsModule {
  FrameTimeHistogram histogram;
  uint64_t loop_start_ns = 0;
  uint64_t last_mark_ns = 0;
  uint64_t loop_end_ns = 0;
  uint64_t thread_cpu_start_ns = 0, thread_cpu_end_ns = 0;
  uint64_t process_cpu_start_ns = 0, process_cpu_end_ns = 0;
};
StatsModule g_stats;

uint64_t now_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  // Seconds and nanoseconds are folded into one 64-bit nanosecond count.
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Below 256 each nanosecond has its own bucket. Above that, each power-of-two range is split into
// 128 buckets by the top 8 bits. For 1000 ns, bit_width is 10, so shift is 2 and 1000 >> 2 is 250,
// giving bucket 256 + 128 + 122 = 506.
uint32_t bucket_of(uint64_t ns) {
  if (ns < kExactBuckets) return static_cast<uint32_t>(ns);
  const int shift = std::bit_width(ns) - 8;  // keeps the top 8 bits: 128 to 255
  const uint32_t bucket = kExactBuckets + (shift - 1) * kSubBuckets + static_cast<uint32_t>((ns >> shift) - 128);
  return bucket < kHistogramBuckets ? bucket : kHistogramBuckets - 1;
}

// The inverse of bucket_of. Bucket 506 gives shift 2 and top 250, so the bucket spans 1000 to 1003
// and the middle returned is 1000 + 2 = 1002.
uint64_t bucket_middle(uint32_t bucket) {
  if (bucket < kExactBuckets) return bucket;
  const uint32_t shift = (bucket - kExactBuckets) / kSubBuckets + 1;
  const uint64_t top = (bucket - kExactBuckets) % kSubBuckets + 128;
  return (top << shift) + (uint64_t{1} << (shift - 1));
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

void histogram_add(FrameTimeHistogram& h, uint64_t ns) {
  ++h.counts[bucket_of(ns)];
  ++h.frames;
  h.total_ns += ns;
  if (ns > h.max_ns) h.max_ns = ns;
}

uint64_t histogram_percentile(const FrameTimeHistogram& h, double percent) {
  if (h.frames == 0) return 0;
  // With 200 frames, p95 gives rank ceil(190) = 190. The rank is at least 1, so a tiny percent
  // still picks the fastest frame.
  const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(percent / 100.0 * double(h.frames))));
  if (rank >= h.frames) return h.max_ns;  // the slowest frame is known exactly
  uint64_t seen = 0;
  // Walks the cumulative counts until the rank is reached.
  for (uint32_t b = 0; b < kHistogramBuckets; ++b) {
    seen += h.counts[b];
    // Never above the exact maximum, which a bucket's middle may pass.
    if (seen >= rank) return std::min(bucket_middle(b), h.max_ns);
  }
  return h.max_ns;
}

void stats_loop_start() {
  g_stats.histogram = {};
  g_stats.thread_cpu_start_ns = now_ns(CLOCK_THREAD_CPUTIME_ID);
  g_stats.process_cpu_start_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID);
  g_stats.loop_start_ns = g_stats.last_mark_ns = now_ns(CLOCK_MONOTONIC);
}

void stats_frame_done(bool rendered) {
  const uint64_t now = now_ns(CLOCK_MONOTONIC);
  // The time since the last mark covers the whole pass; skipped passes only move the mark.
  if (rendered) histogram_add(g_stats.histogram, now - g_stats.last_mark_ns);
  g_stats.last_mark_ns = now;
}

void stats_loop_end() {
  g_stats.loop_end_ns = now_ns(CLOCK_MONOTONIC);
  g_stats.thread_cpu_end_ns = now_ns(CLOCK_THREAD_CPUTIME_ID);
  g_stats.process_cpu_end_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID);
}

FrameStats stats_result() {
  const FrameTimeHistogram& h = g_stats.histogram;
  FrameStats s;
  s.frames = h.frames;
  // Elapsed time is filled in even when no frame was counted.
  s.elapsed_s = static_cast<double>(g_stats.loop_end_ns - g_stats.loop_start_ns) / 1e9;
  if (h.frames == 0) return s;
  const auto frames = static_cast<double>(h.frames);
  s.fps = s.elapsed_s > 0 ? frames / s.elapsed_s : 0;
  s.mean_ms = ms(h.total_ns) / frames;
  s.p50_ms = ms(histogram_percentile(h, 50));
  s.p95_ms = ms(histogram_percentile(h, 95));
  s.p99_ms = ms(histogram_percentile(h, 99));
  s.max_ms = ms(h.max_ns);
  // The CPU times are divided by the counted frames, not by the loop passes.
  s.cpu_main_ms = ms(g_stats.thread_cpu_end_ns - g_stats.thread_cpu_start_ns) / frames;
  s.cpu_process_ms = ms(g_stats.process_cpu_end_ns - g_stats.process_cpu_start_ns) / frames;
  return s;
}

void print_stats(FILE* stream, const FrameStats& s) {
  log_line(stream, "Statistics:");
  log_line(stream, "\tFrames: %llu", static_cast<unsigned long long>(s.frames));
  log_line(stream, "\tElapsed: %.3f s", s.elapsed_s);
  log_line(stream, "\tFPS: %.1f", s.fps);
  log_line(stream, "\tFrame time (ms): mean %.3f, p50 %.3f, p95 %.3f, p99 %.3f, max %.3f", s.mean_ms, s.p50_ms,
           s.p95_ms, s.p99_ms, s.max_ms);
  log_line(stream, "\tCPU per frame (ms): main thread %.3f, whole process %.3f", s.cpu_main_ms, s.cpu_process_ms);
}

std::string stats_json(const FrameStats& s) {
  // snprintf truncates anything longer than 512 bytes.
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"frames\": %llu, \"elapsed_s\": %.6f, \"fps\": %.3f, "
                "\"frame_time_ms\": {\"mean\": %.6f, \"p50\": %.6f, \"p95\": %.6f, \"p99\": %.6f, \"max\": %.6f}, "
                "\"cpu_per_frame_ms\": {\"main_thread\": %.6f, \"process\": %.6f}}\n",
                static_cast<unsigned long long>(s.frames), s.elapsed_s, s.fps, s.mean_ms, s.p50_ms, s.p95_ms, s.p99_ms,
                s.max_ms, s.cpu_main_ms, s.cpu_process_ms);
  return text;
}

int report_frame_stats() {
  const BringUpOptions& b = bring_up_options();
  if (!frame_stats_wanted(b)) return 0;
  const FrameStats s = stats_result();
  if (b.stats) print_stats(stdout, s);
  if (!b.stats_json_file) return 0;
  FILE* file = std::fopen(b.stats_json_file, "w");
  const std::string json = stats_json(s);
  // A null file skips the write, and the check below reports it.
  const bool written = file && std::fputs(json.c_str(), file) >= 0;
  // fclose is checked too, since buffered output may fail only when flushed. Short-circuiting
  // means fclose runs only on a file that opened.
  if (!file || std::fclose(file) != 0 || !written) {
    log_line(stderr, "Could not write the statistics to %s", b.stats_json_file);
    return 1;
  }
  return 0;
}
