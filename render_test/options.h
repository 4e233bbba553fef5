// Command line, process-wide options record and the one print routine of plinthar.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kFormatUndefined = 0;
inline constexpr uint32_t kFormatRgba8Unorm = 37;
inline constexpr uint32_t kFormatRgba8Srgb = 43;
inline constexpr uint32_t kFormatBgra8Srgb = 50;
inline constexpr uint32_t kPresentModeFifo = 2;
inline constexpr uint32_t kDefaultFixedRateMask = 8;  // 4 bits per component
inline constexpr size_t kCacheNameSize = 64;
inline constexpr char kDefaultCacheName[] = "plinthar.pcache";

struct RenderOptions {
  uint32_t frame_count = 0xFFFFFFFFu;
  uint32_t mode = 0;
  uint32_t display = 0;
  uint32_t samples = 1;
  bool display_information = false;
  bool offscreen = false;
  bool quiet = false;
  bool alternate_texture = false;
  bool fullscreen = false;
  bool gles_interop = false;
  bool lossy_compression = false;
  uint32_t lossy_fixed_rate = kDefaultFixedRateMask;
  uint32_t format = kFormatUndefined;
  uint32_t width = 512;
  uint32_t height = 512;
  uint32_t device_index = 0;
  bool device_given = false;
  bool info_dump = false;
  uint32_t present_mode = kPresentModeFifo;
  bool debug_shaders = false;
  char save_cache_file[kCacheNameSize] = {};
  char load_cache_file[kCacheNameSize] = {};
};

// The bring-up options beside the record above: frame statistics, saving the
// rendered frame and checking it against a reference picture.
inline constexpr uint32_t kLastFrame = 0xFFFFFFFFu;
inline constexpr uint32_t kMaxTolerance = 255;

struct BringUpOptions {
  bool stats = false;                     // print the frame statistics at the end
  const char* stats_json_file = nullptr;  // and/or write them as JSON
  const char* save_frame_file = nullptr;  // PNG of the captured frame
  const char* check_file = nullptr;       // reference PNG the captured frame must match
  uint32_t tolerance = 0;                 // largest channel difference that still matches
  uint32_t capture_frame = kLastFrame;    // frame number to capture; the last one by default
};

// The process-wide options record and running flag.
RenderOptions& render_options();
BringUpOptions& bring_up_options();
// True when a frame must be read back (saved or checked).
bool frame_capture_wanted(const BringUpOptions& options);
// True when frame statistics are gathered (printed or written).
bool frame_stats_wanted(const BringUpOptions& options);
bool& render_running();

// Prints one line: the formatted text and a newline, nothing else.
void log_line(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlog_line(FILE* stream, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Fills `options` (and `bring_up`, the process-wide record when null) from the
// command line with argp. `argp_flags` is 0 in the program; tests pass
// ARGP_NO_EXIT so usage errors come back as a non-zero result.
int parse_options(int argc, char** argv, RenderOptions& options, unsigned argp_flags = 0,
                  BringUpOptions* bring_up = nullptr);

// Name of a VkFormat value for messages, "" for formats without a name.
const char* format_name(uint32_t format);

// The "Options:" block and the size, sample and format lines, steps 2 to 5 of
// the main flow; returns false when the run must stop with status 1 (GLES interop).
bool print_configuration(RenderOptions& options);
