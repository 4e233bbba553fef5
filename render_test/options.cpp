/*
 * Turns the command line into the process-wide option records with argp, then prints the chosen
 * configuration. parse_options gives argp a ParseTarget naming the two records to fill.
 * parse_option handles the rendering keys and passes every other key to parse_bring_up_option.
 * When parsing ends, it checks that a frame capture and the sample count fit together. Format and
 * present-mode names are found by prefix in small tables. print_configuration runs after parsing
 * and also settles the sample count and the offscreen default format, so later readers of the
 * options see those settled values.
 */
#include "options.h"

#include <argp.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

const char* argp_program_version = "plinthar 1.0";

namespace {

// Holds the single process-wide copy of both option records and the running flag, reached through
// render_options, bring_up_options and render_running; running starts true.
struct OptionsModule {
  RenderOptions options;
  BringUpOptions bring_up;
  bool running = true;
};
OptionsModule g_options;

// Keys for options that have only a long name; they start at 256 so they cannot collide with the
// character keys of the short options.
enum Key : int {
  kKeyFullscreen = 256,
  kKeyDisplayInformation = 257,
  kKeyPuzzles = 258,
  kKeyDevice = 259,
  kKeyLossyFbc = 260,
  kKeyStats = 261,
  kKeyStatsJson = 262,
  kKeySaveFrame = 263,
  kKeyCheck = 264,
  kKeyTolerance = 265,
  kKeyCaptureFrame = 266,
};

// Entries with a null name and no key start a titled group in the help output; the empty entry at
// the end closes the table for argp.
const argp_option kOptionTable[] = {
    {"quiet", 'q', nullptr, 0, "Suppresses live frame count", 0},
    {nullptr, 0, nullptr, 0, "Windowed Options:", 0},
    {"fullscreen", kKeyFullscreen, nullptr, 0,
     "Runs the application in fullscreen if applicable (only has an effect on windowed environments)", 0},
    {"width", 'w', "width", 0, "The width of the window. If rendering offscreen, the width of the buffer (512)", 0},
    {"height", 'h', "height", 0, "The height of the window. If rendering offscreen, the height of the buffer (512)", 0},
    {"samples", 'u', "samples", 0, "The number of samples to use in offscreen rendering (1, 2, 4, 8)", 0},
    {nullptr, 0, nullptr, 0, "Offscreen Options:", 0},
    {"offscreen", 'o', nullptr, 0, "Render offscreen", 0},
    {"gles-interop", 'g', nullptr, 0, "Test VK-GLES interop, export image for GLES to render", 0},
    {nullptr, 0, nullptr, 0, "Displays & Modes:", 0},
    {"mode", 'm', "mode", 0, "When running full screen exclusive, select a specific mode (0)", 0},
    {"display", 'd', "display", 0, "When running full screen exclusive, select a specific display (0)", 0},
    {"display-information", kKeyDisplayInformation, nullptr, 0,
     "Lists the details of connected displays (only works when running full screen exclusive)", 0},
    {"format", 'f', "format", 0,
     "The format of the buffer (VkFormat enum values, or RGBA8, sRGBA8, RGB565, RGBA16F, RGBA32F, ABGR2101010)", 0},
    {"info", 'i', nullptr, 0, "Dump device info to standard output", 0},
    {"present-mode", 'p', "mode", 0, "Specifies which present mode to use [immediate, mailbox, fifo, fifo-relaxed]", 0},
    {"debug-shaders", 's', nullptr, 0, "Use shaders with debug info", 0},
    {"save-pipeline-cache", 'c', "filename", OPTION_ARG_OPTIONAL,
     "Save Pipeline cache to file (default plinthar.pcache)", 0},
    {"load-pipeline-cache", 'l', "filename", OPTION_ARG_OPTIONAL,
     "Load Pipeline cache from fime (default plinthar.pcache)", 0},
    {"puzzles", kKeyPuzzles, nullptr, 0, "", 0},
    {"device", kKeyDevice, "index", 0, "The index of the vkPhysicalDevice to be used in device creation (default 0)",
     0},
    {"lossy-fbc", kKeyLossyFbc, "bit rate", OPTION_ARG_OPTIONAL, "Attempt to use lossy compression for all images", 0},
    {nullptr, 0, nullptr, 0, "Bring-up Options:", 0},
    {"stats", kKeyStats, nullptr, 0,
     "At the end print frames, elapsed time, fps, frame time (mean, p50, p95, p99, max) and CPU per frame", 0},
    {"stats-json", kKeyStatsJson, "file", 0, "Write the frame statistics to a JSON file", 0},
    {"save-frame", kKeySaveFrame, "file.png", 0, "Save the captured frame as a PNG picture", 0},
    {"check", kKeyCheck, "ref.png", 0,
     "Compare the captured frame with a reference PNG; differing pixels end the run with status 3", 0},
    {"tolerance", kKeyTolerance, "N", 0, "Largest channel difference (0-255) the check accepts (0)", 0},
    {"capture-frame", kKeyCaptureFrame, "N", 0, "Frame number to save or check (default: the last frame)", 0},
    {},
};

struct NamedValue {
  const char* name;
  uint32_t value;
};

// Matched as prefixes of the argument, first match wins.
constexpr std::array kFormatArgs{
    NamedValue{"RGBA8", 37},    NamedValue{"sRGBA8", 43}, NamedValue{"RGBA16F", 97},
    NamedValue{"RGBA32F", 109}, NamedValue{"RGB565", 4},  NamedValue{"ABGR2101010", 64},
};
// fifo-relaxed must stay ahead of fifo: matching is by prefix, so the argument fifo-relaxed would
// otherwise be taken as fifo.
constexpr std::array kPresentModeArgs{
    NamedValue{"immediate", 0},
    NamedValue{"mailbox", 1},
    NamedValue{"fifo-relaxed", 3},
    NamedValue{"fifo", 2},
};
// Used only for printing; a value without an entry prints with an empty name.
constexpr std::array kFormatNames{
    NamedValue{"VK_FORMAT_R5G6B5_UNORM_PACK16", 4},       NamedValue{"VK_FORMAT_B5G6R5_UNORM_PACK16", 5},
    NamedValue{"VK_FORMAT_R8G8B8A8_UNORM", 37},           NamedValue{"VK_FORMAT_R8G8B8A8_SRGB", 43},
    NamedValue{"VK_FORMAT_B8G8R8A8_UNORM", 44},           NamedValue{"VK_FORMAT_B8G8R8A8_SRGB", 50},
    NamedValue{"VK_FORMAT_A2B10G10R10_UNORM_PACK32", 64}, NamedValue{"VK_FORMAT_R16G16B16A16_SFLOAT", 97},
    NamedValue{"VK_FORMAT_R32G32B32A32_SFLOAT", 109},
};

// Returns the first entry whose whole name begins the argument, so trailing text is ignored:
// RGBA8x selects 37, while rgba8 matches nothing because strncmp is case sensitive.
template <size_t N>
const NamedValue* match_prefix(const std::array<NamedValue, N>& table, const char* arg) {
  for (const NamedValue& entry : table) {
    if (std::strncmp(arg, entry.name, std::strlen(entry.name)) == 0) return &entry;
  }
  return nullptr;
}

// Reads base-10 digits up to the first other character; text with no leading digits gives 0.
uint32_t read_number(const char* arg) { return static_cast<uint32_t>(std::strtol(arg, nullptr, 10)); }

// The bring-up options take whole decimal numbers only: a typo must not quietly
// select frame 0 or an exact check.
bool read_strict_number(const char* arg, uint32_t max, uint32_t& value) {
  // The first character must be a digit, so a sign or leading blank, both of which strtoull would
  // accept, is refused here.
  if (*arg < '0' || *arg > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(arg, &end, 10);
  // Overflow, trailing text or a value above max refuses the whole argument: against a max of 255,
  // 12a and 256 both fail, while 255 passes.
  if (errno != 0 || *end != '\0' || n > max) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

// Passed to argp as its input pointer so parse_option knows which records to fill; parse_options
// sets both pointers.
struct ParseTarget {
  RenderOptions* options;
  BringUpOptions* bring_up;
};

// Handles the keys parse_option does not; any other key, argp's own special keys included, returns
// ARGP_ERR_UNKNOWN, which argp takes as not handled.
error_t parse_bring_up_option(int key, char* arg, argp_state* state, BringUpOptions& b) {
  switch (key) {
    case kKeyStats:
      b.stats = true;
      break;
    case kKeyStatsJson:
      // The pointer into the command line is stored as it is, so these names last as long as argv.
      b.stats_json_file = arg;
      break;
    case kKeySaveFrame:
      b.save_frame_file = arg;
      break;
    case kKeyCheck:
      b.check_file = arg;
      break;
    case kKeyTolerance:
      if (!read_strict_number(arg, kMaxTolerance, b.tolerance)) {
        argp_error(state, "tolerance must be a number from 0 to %u: %s", kMaxTolerance, arg);
        return EINVAL;
      }
      break;
    case kKeyCaptureFrame:
      // The largest accepted frame is one below kLastFrame, which stays free to mean the last
      // frame.
      if (!read_strict_number(arg, kLastFrame - 1, b.capture_frame)) {
        argp_error(state, "capture frame must be a frame number: %s", arg);
        return EINVAL;
      }
      break;
    default:
      return ARGP_ERR_UNKNOWN;
  }
  return 0;
}

// A multisampled image cannot be copied out as it is; the capture needs one sample per pixel.
error_t check_bring_up_combination(const RenderOptions& o, const BringUpOptions& b, argp_state* state) {
  // Only offscreen runs are refused here: print_configuration later sets a windowed run with more
  // samples back to one sample.
  if (frame_capture_wanted(b) && o.offscreen && o.samples != 1) {
    argp_error(state, "--save-frame and --check need one sample per pixel (--samples 1)");
    return EINVAL;
  }
  return 0;
}

// Accepts 1, 2 or 4; any other value, including unreadable text read as 0, is reported and
// replaced by 1 instead of stopping the run.
uint32_t read_sample_count(const char* arg) {
  const auto samples = static_cast<int>(std::strtol(arg, nullptr, 10));
  if (samples == 1 || samples == 2 || samples == 4) return static_cast<uint32_t>(samples);
  log_line(stdout, "invalid sample count %d, defaulting to 1", samples);
  return 1;
}

// Turns a bit count into a one-bit mask: 1 gives 1, 4 gives 8 (the default mask) and 12 gives
// 2048; outside 1 to 12 it logs and falls back to the default.
uint32_t read_lossy_rate(const char* arg) {
  const uintmax_t bits = std::strtoumax(arg, nullptr, 10);
  if (bits >= 1 && bits <= 12) return 1u << (bits - 1);
  log_line(stderr, "Unrecognised lossy rate %s, defaulting to 4 bpc", arg);
  return kDefaultFixedRateMask;
}

// Stores a cache file name; names that do not fit the 64-byte field are refused.
bool store_cache_name(char (&field)[kCacheNameSize], const char* arg, argp_state* state) {
  // A null argument means the option came without its optional value, so the default name is used.
  // The limit keeps one byte for the terminator: 63 characters fit, 64 do not.
  const char* name = arg ? arg : kDefaultCacheName;
  if (std::strlen(name) >= kCacheNameSize) {
    argp_error(state, "pipeline cache file name longer than %zu characters: %s", kCacheNameSize - 1, name);
    return false;
  }
  std::strcpy(field, name);
  return true;
}

error_t parse_option(int key, char* arg, argp_state* state) {
  // state->input is the ParseTarget built by parse_options.
  const auto& target = *static_cast<ParseTarget*>(state->input);
  auto& o = *target.options;
  switch (key) {
    case 'q':
      o.quiet = true;
      break;
    case kKeyFullscreen:
      o.fullscreen = true;
      break;
    case 'w':
      o.width = read_number(arg);
      break;
    case 'h':
      o.height = read_number(arg);
      break;
    case 'u':
      o.samples = read_sample_count(arg);
      break;
    case 'o':
      o.offscreen = true;
      break;
    case 'g':
      o.gles_interop = true;
      break;
    case 'm':
      o.mode = read_number(arg);
      break;
    case 'd':
      o.display = read_number(arg);
      break;
    case kKeyDisplayInformation:
      o.display_information = true;
      break;
    case 'f':
      // A named format is tried first, then a plain number; anything else, or the number 0, prints
      // the usage to standard error and fails the parse.
      if (const NamedValue* named = match_prefix(kFormatArgs, arg)) {
        o.format = named->value;
      } else if (uint32_t value = read_number(arg); value != 0) {
        o.format = value;
      } else {
        argp_state_help(state, stderr, ARGP_HELP_STD_ERR);
        return EINVAL;
      }
      break;
    case 'i':
      o.info_dump = true;
      break;
    case 'p':
      if (const NamedValue* named = match_prefix(kPresentModeArgs, arg)) {
        o.present_mode = named->value;
      } else {
        // An unknown present mode is only reported; the earlier value, fifo by default, stays.
        log_line(stderr, "Invalid argument for presentMode");
      }
      break;
    case 's':
      o.debug_shaders = true;
      break;
    case 'c':
      if (!store_cache_name(o.save_cache_file, arg, state)) return EINVAL;
      break;
    case 'l':
      if (!store_cache_name(o.load_cache_file, arg, state)) return EINVAL;
      break;
    case kKeyPuzzles:
      o.alternate_texture = true;
      break;
    case kKeyDevice:
      o.device_index = read_number(arg);
      o.device_given = true;
      break;
    case kKeyLossyFbc:
      o.lossy_compression = true;
      // Without a value the rate keeps what it had: the default 4-bit mask, unless an earlier
      // --lossy-fbc set another.
      if (arg) o.lossy_fixed_rate = read_lossy_rate(arg);
      break;
    case ARGP_KEY_ARG:
      // Only one positional argument, the frame count, is allowed; a second one fails with the
      // usage text.
      if (state->arg_num >= 1) {
        argp_state_help(state, stderr, ARGP_HELP_STD_ERR);
        return EINVAL;
      }
      o.frame_count = read_number(arg);
      break;
    case ARGP_KEY_END:
      // Runs once all arguments are seen, so the capture check holds whatever the order of
      // --samples and --save-frame.
      return check_bring_up_combination(o, *target.bring_up, state);
    default:
      return parse_bring_up_option(key, arg, state, *target.bring_up);
  }
  return 0;
}

// The single positional argument is shown as <framecount>; there is no extra help text, children
// or help filter.
const argp kArgp = {kOptionTable, parse_option, "<framecount>", nullptr, nullptr, nullptr, nullptr};

const char* yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

RenderOptions& render_options() { return g_options.options; }
bool& render_running() { return g_options.running; }
BringUpOptions& bring_up_options() { return g_options.bring_up; }

bool frame_capture_wanted(const BringUpOptions& b) { return b.save_frame_file || b.check_file; }
bool frame_stats_wanted(const BringUpOptions& b) { return b.stats || b.stats_json_file; }

void vlog_line(FILE* stream, const char* format, va_list args) {
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
}

void log_line(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog_line(stream, format, args);
  va_end(args);
}

int parse_options(int argc, char** argv, RenderOptions& options, unsigned argp_flags, BringUpOptions* bring_up) {
  // Without a caller record, the bring-up options go to the process-wide one. With argp_flags 0,
  // argp exits the process itself on a usage error.
  ParseTarget target{&options, bring_up ? bring_up : &g_options.bring_up};
  return argp_parse(&kArgp, argc, argv, argp_flags, nullptr, &target);
}

const char* format_name(uint32_t format) {
  for (const NamedValue& entry : kFormatNames) {
    if (entry.value == format) return entry.name;
  }
  return "";
}

bool print_configuration(RenderOptions& o) {
  // A window is never multisampled: a sample count from the command line is dropped here, before
  // it is printed.
  if (!o.offscreen && o.samples != 1) {
    log_line(stdout, "not using offscreen rendering, disabling msaa");
    o.samples = 1;
  }
  char device[8] = "default";
  if (o.device_given) std::snprintf(device, sizeof device, "#%u", o.device_index);
  log_line(stdout, "Options:");
  log_line(stdout, "\tFrameCount: %u", o.frame_count);
  log_line(stdout, "\tOffscreen: %s", yes_no(o.offscreen));
  log_line(stdout, "\tDebug Shaders: %s", yes_no(o.debug_shaders));
  log_line(stdout, "\tDevice: %s", device);
  // This refusal comes after the first option lines are already printed; the false result makes
  // the caller stop the run.
  if (o.gles_interop) {
    log_line(stderr, "Interop requires GLES3 to be built as part of the DDK");
    return false;
  }
  if (o.offscreen) {
    log_line(stdout, "\tSize: %ux%u", o.width, o.height);
    // Only offscreen runs get a default format, RGBA8 unorm; a windowed run keeps kFormatUndefined
    // and prints no format line.
    if (o.format == kFormatUndefined) o.format = kFormatRgba8Unorm;
  } else if (o.fullscreen) {
    log_line(stdout, "\tSize: Fullscreen");
  } else {
    log_line(stdout, "\tSize: %ux%u", o.width, o.height);
  }
  log_line(stdout, "\tSamples: %u", o.samples);
  if (o.format != kFormatUndefined) {
    // Printed in decimal, hex and by name, for example 37 (0x25) VK_FORMAT_R8G8B8A8_UNORM.
    log_line(stdout, "\tFormat: %u (0x%02X) %s", o.format, o.format, format_name(o.format));
  }
  return true;
}
