/*
 * Tests the command-line parser and the configuration printout for the renderer options. Each case
 * goes through parse, which prepends a program name and builds a null-terminated argv. It then
 * calls parse_options with ARGP_NO_EXIT and captures what was written to standard output and
 * standard error. The tests check the defaults, the accepted values and their fallbacks, the
 * flags, the length limit on cache names, usage errors, the output of print_configuration and the
 * names that format_name returns.
 */
#include "options.h"

#include <argp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Everything one parse_options call produced: its return status, the filled options, and the text
// it wrote to each stream.
struct ParseResult {
  int status;
  RenderOptions options;
  std::string out;
  std::string err;
};

// args is taken by value so its strings own the storage that argv points into. Those pointers stay
// valid until this function returns, which is after parse_options is done with them.
ParseResult parse(std::vector<std::string> args) {
  // argp reads argv[0] as the program name, and that name appears in the "Try `plinthar --help'"
  // hint that the usage-error test looks for.
  args.insert(args.begin(), "plinthar");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // argv ends in a null entry like a real main's argv, and the count passed to parse_options
  // leaves that entry out.
  argv.push_back(nullptr);
  // Value-initialised so the options start zeroed before parse_options fills them.
  ParseResult r{};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // ARGP_NO_EXIT stops argp from exiting on an error, so a failure comes back as a non-zero status
  // and the test process keeps running.
  r.status = parse_options(static_cast<int>(args.size()), argv.data(), r.options, ARGP_NO_EXIT);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// With no arguments every field holds its default. frame_count defaults to the largest uint32_t
// value and both cache names default to empty strings.
TEST(Options, DefaultsWithoutArguments) {
  const ParseResult r = parse({});
  ASSERT_EQ(r.status, 0);
  const RenderOptions& o = r.options;
  EXPECT_EQ(o.frame_count, 4294967295u);
  EXPECT_EQ(o.present_mode, 2u);
  EXPECT_EQ(o.width, 512u);
  EXPECT_EQ(o.height, 512u);
  EXPECT_EQ(o.samples, 1u);
  EXPECT_EQ(o.format, 0u);
  EXPECT_EQ(o.lossy_fixed_rate, 8u);
  EXPECT_FALSE(o.offscreen);
  EXPECT_FALSE(o.device_given);
  EXPECT_STREQ(o.save_cache_file, "");
  EXPECT_STREQ(o.load_cache_file, "");
}

// One table row: the arguments, a pointer to the uint32_t member to check, its expected value, and
// the exact text expected on standard output and standard error.
struct FieldCase {
  std::vector<std::string> args;
  // A pointer to member, read in the loop as r.options.*field, so one table can cover every
  // uint32_t field.
  uint32_t RenderOptions::*field;
  uint32_t expected;
  const char* out;
  const char* err;
};

// A bad value in these rows falls back to a default instead of failing, so the status stays 0 and
// only a message is printed. For example, "-u 8" gives samples 1 with a line on standard output,
// and "-p vsync" keeps present_mode at 2 with a line on standard error. After "-p mailbox", a bad
// "-p" keeps the earlier value 1. "-h abc" gives height 0 with no message, and "--" lets "-1"
// through as a frame count that wraps to 4294967295.
TEST(Options, NumericFieldsAndTheirFallbacks) {
  const FieldCase cases[] = {
      {{"-u", "2"}, &RenderOptions::samples, 2, "", ""},
      {{"-u", "4"}, &RenderOptions::samples, 4, "", ""},
      {{"-u", "8"}, &RenderOptions::samples, 1, "invalid sample count 8, defaulting to 1\n", ""},
      {{"--samples=3"}, &RenderOptions::samples, 1, "invalid sample count 3, defaulting to 1\n", ""},
      {{"-p", "fifo-relaxed"}, &RenderOptions::present_mode, 3, "", ""},
      {{"-p", "fifo"}, &RenderOptions::present_mode, 2, "", ""},
      {{"-p", "mailboxes"}, &RenderOptions::present_mode, 1, "", ""},
      {{"-p", "immediate"}, &RenderOptions::present_mode, 0, "", ""},
      {{"-p", "vsync"}, &RenderOptions::present_mode, 2, "", "Invalid argument for presentMode\n"},
      {{"-p", "mailbox", "-p", "vsync"}, &RenderOptions::present_mode, 1, "", "Invalid argument for presentMode\n"},
      {{"-f", "RGBA8x"}, &RenderOptions::format, 37, "", ""},
      {{"-f", "sRGBA8"}, &RenderOptions::format, 43, "", ""},
      {{"-f", "RGBA16F"}, &RenderOptions::format, 97, "", ""},
      {{"-f", "RGBA32F"}, &RenderOptions::format, 109, "", ""},
      {{"-f", "RGB565"}, &RenderOptions::format, 4, "", ""},
      {{"-f", "ABGR2101010"}, &RenderOptions::format, 64, "", ""},
      {{"-f", "44"}, &RenderOptions::format, 44, "", ""},
      {{"--lossy-fbc"}, &RenderOptions::lossy_fixed_rate, 8, "", ""},
      {{"--lossy-fbc=1"}, &RenderOptions::lossy_fixed_rate, 1, "", ""},
      {{"--lossy-fbc=12"}, &RenderOptions::lossy_fixed_rate, 2048, "", ""},
      {{"--lossy-fbc=13"},
       &RenderOptions::lossy_fixed_rate,
       8,
       "",
       "Unrecognised lossy rate 13, defaulting to 4 bpc\n"},
      {{"--lossy-fbc=0"}, &RenderOptions::lossy_fixed_rate, 8, "", "Unrecognised lossy rate 0, defaulting to 4 bpc\n"},
      {{"-w", "100", "-h", "abc"}, &RenderOptions::width, 100, "", ""},
      {{"-w", "100", "-h", "abc"}, &RenderOptions::height, 0, "", ""},
      {{"--device", "3"}, &RenderOptions::device_index, 3, "", ""},
      {{"-m", "7", "-d", "5"}, &RenderOptions::mode, 7, "", ""},
      {{"-m", "7", "-d", "5"}, &RenderOptions::display, 5, "", ""},
      {{"0"}, &RenderOptions::frame_count, 0, "", ""},
      {{"--", "-1"}, &RenderOptions::frame_count, 4294967295u, "", ""},
      {{"250"}, &RenderOptions::frame_count, 250, "", ""},
  };
  // Each row gets a fresh parse, and the printed argument list labels any failing expectation so
  // the row can be found.
  for (const FieldCase& c : cases) {
    const ParseResult r = parse(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.options.*c.field, c.expected) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// One parse with every flag set. "--lossy-fbc" without a value still turns compression on, and the
// save cache name comes out as "plinthar.pcache" even though no name was given.
TEST(Options, FlagsAndCacheNames) {
  const ParseResult r = parse({"-q", "--fullscreen", "-o", "-g", "--display-information", "-i", "-s", "--puzzles",
                               "--device", "0", "--lossy-fbc", "-c", "--load-pipeline-cache=x.bin"});
  ASSERT_EQ(r.status, 0);
  const RenderOptions& o = r.options;
  EXPECT_TRUE(o.quiet && o.fullscreen && o.offscreen && o.gles_interop && o.display_information && o.info_dump &&
              o.debug_shaders && o.alternate_texture && o.device_given && o.lossy_compression);
  EXPECT_STREQ(o.save_cache_file, "plinthar.pcache");
  EXPECT_STREQ(o.load_cache_file, "x.bin");
}

// Cache names hold at most 63 characters. A 63-character name is kept whole, while a 64-character
// name makes parse_options fail with an error naming the limit and leaves the name empty.
TEST(Options, CacheNameLimitIs63Characters) {
  const std::string longest(63, 'a');
  EXPECT_STREQ(parse({"--save-pipeline-cache=" + longest}).options.save_cache_file, longest.c_str());
  const ParseResult too_long = parse({"--load-pipeline-cache=" + longest + "b"});
  EXPECT_NE(too_long.status, 0);
  EXPECT_STREQ(too_long.options.load_cache_file, "");
  EXPECT_NE(too_long.err.find("longer than 63 characters"), std::string::npos) << too_long.err;
}

// Each of these is rejected outright: a non-numeric format, a zero format, a second positional
// argument and an unknown option all give a non-zero status and argp's hint to run --help.
TEST(Options, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {{"-f", "abc"}, {"-f", "0"}, {"10", "20"}, {"--no-such-option"}};
  for (const auto& args : cases) {
    const ParseResult r = parse(args);
    EXPECT_NE(r.status, 0) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("Try `plinthar --help'"), std::string::npos) << r.err;
  }
}

// One printout case: the arguments, whether print_configuration reports that the run may go on,
// and its exact output on each stream.
struct PrintCase {
  std::vector<std::string> args;
  bool proceeds;
  const char* out;
  const char* err;
};

// Shows how print_configuration adjusts the options and reports them. Without offscreen rendering,
// samples fall back to 1 with a notice. "--device 12345678" prints as #123456. A format number
// with no name prints with an empty name. In these cases the Format line appears only for
// offscreen runs or when a format was given, and "-g" together with "-o" returns false after a
// message on standard error.
TEST(Options, ConfigurationPrintout) {
  const PrintCase cases[] = {
      {{},
       true,
       "Options:\n\tFrameCount: 4294967295\n\tOffscreen: no\n\tDebug Shaders: no\n\tDevice: default\n"
       "\tSize: 512x512\n\tSamples: 1\n",
       ""},
      {{"-o", "-u", "4", "-s", "--device", "12345678", "10"},
       true,
       "Options:\n\tFrameCount: 10\n\tOffscreen: yes\n\tDebug Shaders: yes\n\tDevice: #123456\n"
       "\tSize: 512x512\n\tSamples: 4\n\tFormat: 37 (0x25) VK_FORMAT_R8G8B8A8_UNORM\n",
       ""},
      {{"-u", "4", "--fullscreen", "-f", "44", "--device", "1"},
       true,
       "not using offscreen rendering, disabling msaa\nOptions:\n\tFrameCount: 4294967295\n\tOffscreen: no\n"
       "\tDebug Shaders: no\n\tDevice: #1\n\tSize: Fullscreen\n\tSamples: 1\n"
       "\tFormat: 44 (0x2C) VK_FORMAT_B8G8R8A8_UNORM\n",
       ""},
      {{"-o", "-w", "64", "-h", "32", "-f", "1000"},
       true,
       "Options:\n\tFrameCount: 4294967295\n\tOffscreen: yes\n\tDebug Shaders: no\n\tDevice: default\n"
       "\tSize: 64x32\n\tSamples: 1\n\tFormat: 1000 (0x3E8) \n",
       ""},
      {{"-g", "-o"},
       false,
       "Options:\n\tFrameCount: 4294967295\n\tOffscreen: yes\n\tDebug Shaders: no\n\tDevice: default\n",
       "Interop requires GLES3 to be built as part of the DDK\n"},
  };
  // Only the output of print_configuration is checked here, so the streams are captured a second
  // time after the parse.
  for (const PrintCase& c : cases) {
    ParseResult r = parse(c.args);
    ASSERT_EQ(r.status, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool proceeds = print_configuration(r.options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(proceeds, c.proceeds);
  }
}

// format_name maps a format number to its Vulkan enum name and returns an empty string for numbers
// that have no name here, such as 58 and 0.
TEST(Options, FormatNames) {
  EXPECT_STREQ(format_name(5), "VK_FORMAT_B5G6R5_UNORM_PACK16");
  EXPECT_STREQ(format_name(50), "VK_FORMAT_B8G8R8A8_SRGB");
  EXPECT_STREQ(format_name(109), "VK_FORMAT_R32G32B32A32_SFLOAT");
  EXPECT_STREQ(format_name(58), "");
  EXPECT_STREQ(format_name(0), "");
}

}  // namespace
