// Whole-program runs that need no compositor: offscreen rendering, exit paths,
// the device dump and the pipeline cache file, all under the validation layer.
#include "picture.h"
#include "run_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Standard error expected from a clean run in these tests, since the device used here lacks
// VK_EXT_debug_marker.
const char kNoMarker[] = "VK_EXT_debug_marker not available, shader modules are left unnamed\n";

// getline drops the final newline but keeps the empty lines between two newlines, so output ending
// in "\n\n" gives an empty last element.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OffscreenRun, DefaultOffscreenOutput) {
  // With 101 frames, progress lines come every 50 frames from 0: frames 0, 50 and 100.
  const RunResult r = run_plinthar({"-o", "101"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Options:\n\tFrameCount: 101\n\tOffscreen: yes\n\tDebug Shaders: no\n\tDevice: default\n"
            "\tSize: 512x512\n\tSamples: 1\n\tFormat: 37 (0x25) VK_FORMAT_R8G8B8A8_UNORM\n"
            "frame: 0 complete\nframe: 50 complete\nframe: 100 complete\n");
  EXPECT_EQ(program_err(r.err), kNoMarker);
  expect_validation_clean(r);
}

TEST(OffscreenRun, OptionVariantsRenderCleanly) {
  // Every case ends with the frame count; -q only stops the live count, so these runs stay short.
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "-u", "4", "-q", "5"},           {"-o", "-u", "4", "-s", "-q", "5"},
      {"-o", "--puzzles", "-q", "5"},         {"-o", "-f", "sRGBA8", "-q", "5"},
      {"-o", "-f", "RGBA16F", "-q", "5"},     {"-o", "-f", "RGB565", "-w", "100", "-h", "60", "-q", "5"},
      {"-o", "-f", "ABGR2101010", "-q", "3"}, {"-o", "--device", "0", "0"},
  };
  for (const auto& args : cases) {
    const RunResult r = run_plinthar(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    EXPECT_EQ(program_err(r.err), kNoMarker) << testing::PrintToString(args);
    expect_validation_clean(r);
  }
}

// Zero frames still runs the full set-up and teardown under validation, but no frame line is
// printed.
TEST(OffscreenRun, ZeroFramesSetsUpAndTearsDown) {
  const RunResult r = run_plinthar({"-o", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("frame:"), std::string::npos);
  EXPECT_NE(r.out.find("\tFrameCount: 0\n"), std::string::npos);
  expect_validation_clean(r);
}

// Each case gives its status and the text stderr must end with; usage errors exit with 64, and
// failures found at run time exit with 1.
TEST(OffscreenRun, ExitStatuses) {
  const char* usage_hint = "Try `plinthar --help' or `plinthar --usage' for more information.\n";
  const struct {
    std::vector<std::string> args;
    EnvList env;
    int status;
    std::string err_end;
  } cases[] = {
      {{"-o", "--device", "1", "3"}, {}, 1, "Invalid device 1 (1 available)\n"},
      {{"-g", "3"}, {}, 1, "Interop requires GLES3 to be built as part of the DDK\n"},
      {{"-o", "--lossy-fbc", "3"},
       {},
       1,
       "Device does not offer VK_EXT_image_compression_control\nCould not create device, VkResult(-7)\n"},
      {{"3"}, {{"WAYLAND_DISPLAY", "no-such-socket"}}, 1, "Could not open Wayland display connection\n"},
      {{"-o", "-u", "2", "3"}, {}, 1, "Sample count 2 is not supported by the device\n"},
      {{"-o", "-f", "124", "3"}, {}, 1, "Format 124 (0x7C) '' cannot be rendered to by the device\n"},
      {{"-o", "-f", "131", "3"}, {}, 1, "Format 131 (0x83) '' cannot be rendered to by the device\n"},
      {{"-o", "-f", "185", "3"}, {}, 1, "Format 185 (0xB9) '' cannot be rendered to by the device\n"},
      {{"-o", "-f", "-5", "3"}, {}, 1, "Format 4294967291 (0xFFFFFFFB) '' cannot be rendered to by the device\n"},
      {{"-o", "-w", "0", "3"}, {}, 1, "Size 0x512 is not supported by the device (1x1 to 16384x16384)\n"},
      {{"-o", "-h", "16385", "3"}, {}, 1, "Size 512x16385 is not supported by the device (1x1 to 16384x16384)\n"},
      {{"-o", "--display-information"}, {}, 0, ""},
      {{"-o", "-f", "abc"}, {}, 64, usage_hint},
      {{"-o", "-f", "0"}, {}, 64, usage_hint},
      {{"-o", "1", "2"}, {}, 64, usage_hint},
      {{"--bogus"}, {}, 64, usage_hint},
      {{"--save-pipeline-cache=" + std::string(64, 'x')}, {}, 64, usage_hint},
      {{"--version"}, {}, 0, ""},
  };
  for (const auto& c : cases) {
    const RunResult r = run_plinthar(c.args, c.env);
    const std::string err = program_err(r.err);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << err;
    // Without this guard, the subtraction below could wrap and make substr throw.
    ASSERT_GE(err.size(), c.err_end.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.err_end.size()), c.err_end) << testing::PrintToString(c.args);
    // Validation errors are checked in both streams, even for runs that fail on purpose.
    EXPECT_EQ((r.out + err).find("Validation Error"), std::string::npos) << r.out << err;
    EXPECT_EQ(r.out.find("frame:"), std::string::npos);
  }
}

// With only -g, the options are printed and the run ends with status 1; 4294967295 is the frame
// count shown when none is given.
TEST(OffscreenRun, InteropStopsBeforeAnyVulkanCall) {
  const RunResult r = run_plinthar({"-g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Options:\n\tFrameCount: 4294967295\n\tOffscreen: no\n\tDebug Shaders: no\n\tDevice: default\n");
  EXPECT_EQ(r.err.find("Insert instance layer"), std::string::npos) << "an instance was created";
}

// A printout that never reached its file (a full disk) must not end as a success.
TEST(OffscreenRun, LostStandardOutputFailsTheRun) {
  // Writing to /dev/full fails once the output is flushed, so a run that prints must exit with 1.
  const std::string work = make_temp_dir("plinthar-full");
  EnvList env = validation_env();
  // start_program is called directly, so both environment lists that the runs need are joined by
  // hand.
  env.insert(env.end(), driver_preload_env().begin(), driver_preload_env().end());
  const std::string lost = "Could not write to standard output\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-o", "-i", "--display-information"}, lost},
      {{"-o", "2"}, kNoMarker + lost},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{plinthar_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t pid = start_program(argv, env, work, "/dev/full", work + "/plinthar.err");
    ASSERT_GT(pid, 0);
    // Both the dump-only run and the rendering run must fail.
    EXPECT_EQ(wait_for_exit(pid, 120), 1) << testing::PrintToString(c.args);
    EXPECT_EQ(program_err(read_file(work + "/plinthar.err")), c.err) << testing::PrintToString(c.args);
  }
  remove_tree(work);
}

TEST(OffscreenRun, VersionAndHelp) {
  EXPECT_EQ(run_plinthar({"--version"}).out, "plinthar 1.0\n");
  const RunResult help = run_plinthar({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line :
       {"Usage: plinthar [OPTION...] <framecount>\n", " Windowed Options:\n", " Offscreen Options:\n",
        " Displays & Modes:\n", "  -q, --quiet                Suppresses live frame count\n",
        "      --device=index         The index of the vkPhysicalDevice to be used in\n",
        "  -c, --save-pipeline-cache[=filename]\n",
        "      --lossy-fbc[=bit rate] Attempt to use lossy compression for all images\n"}) {
    // Each line is searched for whole, including its spacing, so a reworded option or changed
    // column fails the test.
    EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
  }
}

// Every line of the dump in the form its section prescribes.
TEST(OffscreenRun, DeviceDumpLineForms) {
  // The dump must be preceded by an empty line and begin with the features header.
  const RunResult r = run_plinthar({"-o", "-i", "--display-information"});
  ASSERT_EQ(r.status, 0);
  expect_validation_clean(r);
  const std::vector<std::string> lines = lines_of(r.out);
  const auto header = std::find(lines.begin(), lines.end(), "Printing device features...");
  ASSERT_NE(header, lines.end());
  ASSERT_EQ(*(header - 1), "");

  // Feature lines hold one tab, a name and an integer; limit lines hold two tabs and one to three
  // numbers, with any fraction written to six places; UUID lines hold one hex byte.
  const std::regex field(R"(\t\w+: \d+)");
  const std::regex limit(R"(\t\t\w+: -?\d+(\.\d{6})?( -?\d+(\.\d{6})?){0,2})");
  const std::regex uuid(R"( 0x[0-9a-f]{1,2})");
  enum class Section { Features, Properties, Limits, Sparse, Rest } section = Section::Features;
  size_t features = 0, limits = 0, uuids = 0, sparse = 0, types = 0, heaps = 0;
  std::vector<std::string> headers;
  // A small state machine: a line starting with "Printing " chooses the section, but only the
  // properties header enters Properties, and all others go to Rest; the limits and sparse
  // subheaders switch within properties.
  for (auto it = header + 1; it != lines.end(); ++it) {
    const std::string& l = *it;
    if (l.rfind("Printing ", 0) == 0) {
      headers.push_back(l);
      section = l == "Printing device properties..." ? Section::Properties : Section::Rest;
      continue;
    }
    if (l == "\tlimits:") {
      section = Section::Limits;
      continue;
    }
    if (l == "\tsparseProperties:") {
      section = Section::Sparse;
      continue;
    }
    switch (section) {
      case Section::Features:
        if (l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, field)) << l;
        ++features;
        break;
      case Section::Properties:
        if (std::regex_match(l, uuid)) ++uuids;
        break;
      case Section::Limits:
        if (l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, limit)) << l;
        ++limits;
        break;
      case Section::Sparse:
        if (l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, limit)) << l;
        ++sparse;
        break;
      case Section::Rest:
        // The comparison gives 0 or 1, so these lines count the Type and Heap lines.
        types += l.rfind("\tType: ", 0) == 0;
        heaps += l.rfind("\tHeap: ", 0) == 0;
        break;
    }
  }
  // Fixed counts catch a dropped or doubled line that each single regex would miss.
  EXPECT_EQ(features, 55u);
  EXPECT_EQ(uuids, 16u);
  EXPECT_EQ(limits, 106u);
  EXPECT_EQ(sparse, 5u);
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "Printing device properties...", "Printing device driver properties...",
                         "Printing sample format properties for format: 10[VK_FORMAT_R8_SNORM]...",
                         "Printing sample image format properties for format 10[VK_FORMAT_R8_SNORM]...",
                         "Printing queue family properties for 1 queues...", "Printing device memory properties...",
                         "Printing sparse image format properties for image format 10..."}));
  const std::string& out = r.out;
  for (const char* expected :
       {"\trobustBufferAccess: ", "\tinheritedQueries: ", "\tpipelineCacheUUID:\n", "\n\n\tlimits:\n",
        "\t\tmaxImageDimension1D: ", "\t\tnonCoherentAtomSize: ", "\n\n\tsparseProperties:\n",
        "\t\tresidencyNonResidentStrict: ", "\tdriverName: llvmpipe\n", "\tconformanceVersion: 1.",
        "\tQueue 0\n\t\tqueueFlags: ", "\t\tminImageTransferGranularity: 1 1 1\n",
        "\tmemoryTypeCount: ", "\tmemoryHeapCount: ", "\t\tmemoryHeaps.size: "}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected;
  }
  std::smatch count;
  ASSERT_TRUE(std::regex_search(out, count, std::regex(R"(\tmemoryTypeCount: (\d+))")));
  // The number of Type lines must match the memoryTypeCount the dump printed, and likewise for
  // heaps below.
  EXPECT_EQ(types, std::stoul(count[1]));
  ASSERT_TRUE(std::regex_search(out, count, std::regex(R"(\tmemoryHeapCount: (\d+))")));
  EXPECT_EQ(heaps, std::stoul(count[1]));
  // The format has no sparse support: the header is the last line before the closing empty line.
  ASSERT_GE(lines.size(), 2u);
  // The second-to-last line is the sparse header, and the empty last line comes from the closing
  // "\n\n".
  EXPECT_EQ(lines[lines.size() - 2], "Printing sparse image format properties for image format 10...");
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
  EXPECT_EQ(r.out.find("frame:"), std::string::npos);
}

class CacheRun : public testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir("plinthar-cache"); }
  void TearDown() override { remove_tree(dir); }
  std::string dir;
};

TEST_F(CacheRun, SaveThenLoadTheSameFile) {
  // -c without a file name saves to plinthar.pcache in the working directory.
  const RunResult first = run_plinthar({"-o", "-q", "-c", "2"}, {}, dir);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(program_err(first.err), kNoMarker);
  const std::string saved = read_file(dir + "/plinthar.pcache");
  // A Vulkan pipeline cache header is 32 bytes: length and version, then vendor ID, device ID and
  // the 16-byte cache UUID.
  ASSERT_GE(saved.size(), 32u);
  uint32_t header_length = 0, header_version = 0;
  std::memcpy(&header_length, saved.data(), 4);
  std::memcpy(&header_version, saved.data() + 4, 4);
  EXPECT_EQ(header_length, 32u);
  EXPECT_EQ(header_version, 1u);  // VK_PIPELINE_CACHE_HEADER_VERSION_ONE

  // -l loads the saved file, and -c then saves again; on the same device the whole 32-byte header
  // must be unchanged.
  const RunResult second = run_plinthar({"-o", "-q", "-l", "-c", "2"}, {}, dir);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(program_err(second.err), kNoMarker);
  expect_validation_clean(second);
  EXPECT_EQ(read_file(dir + "/plinthar.pcache").substr(0, 32), saved.substr(0, 32));
}

TEST_F(CacheRun, FailuresAreReportedAndTheRunGoesOn) {
  { std::ofstream(dir + "/empty.pcache"); }
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--load-pipeline-cache=missing.pcache"}, "Failed to open file for read\n"},
      {{"--load-pipeline-cache=empty.pcache"}, "Failed to read pipeline cache from file\n"},
      {{"--load-pipeline-cache=."}, "Failed to read pipeline cache from file\n"},
      {{"--save-pipeline-cache=no-such-dir/x.pcache"}, "Failed to open file for write\n"},
      {{"--save-pipeline-cache=/dev/full"}, "Failed to write pipeline cache to file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "-q", "2"});
    const RunResult r = run_plinthar(args, {}, dir);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_NE(program_err(r.err).find(c.err), std::string::npos) << program_err(r.err);
    expect_validation_clean(r);
  }
}

// --- bring-up options -------------------------------------------------------

class BringUpRun : public testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir("plinthar-bringup"); }
  void TearDown() override { remove_tree(dir); }
  // Reference pictures come from the test data directory, not from the per-test directory.
  std::string reference(const char* name) const { return test_data_dir() + "/" + name; }
  std::string dir;
};

const char kRef512[] = "offscreen_512x512_frame0.png";
const char kRef100x60[] = "offscreen_100x60_frame0.png";

TEST_F(BringUpRun, StatisticsPrintedAndWritten) {
  const RunResult r = run_plinthar({"-o", "-q", "--stats", "--stats-json=stats.json", "20"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_validation_clean(r);
  const std::string head =
      "Options:\n\tFrameCount: 20\n\tOffscreen: yes\n\tDebug Shaders: no\n\tDevice: default\n"
      "\tSize: 512x512\n\tSamples: 1\n\tFormat: 37 (0x25) VK_FORMAT_R8G8B8A8_UNORM\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string number = R"((\d+\.\d{3}))";
  // Group 1 is the elapsed time, groups 2 to 6 the frame-time statistics and groups 7 and 8 the
  // CPU times; FPS is matched without a group.
  const std::regex stats("Statistics:\n\tFrames: 20\n\tElapsed: " + number +
                         " s\n\tFPS: \\d+\\.\\d\n"
                         "\tFrame time \\(ms\\): mean " +
                         number + ", p50 " + number + ", p95 " + number + ", p99 " + number + ", max " + number +
                         "\n"
                         "\tCPU per frame \\(ms\\): main thread " +
                         number + ", whole process " + number + "\n");
  std::smatch m;
  const std::string tail = r.out.substr(head.size());
  ASSERT_TRUE(std::regex_match(tail, m, stats)) << r.out;
  const double mean = std::stod(m[2]), p50 = std::stod(m[3]), p95 = std::stod(m[4]), p99 = std::stod(m[5]),
               max = std::stod(m[6]), main_cpu = std::stod(m[7]), process_cpu = std::stod(m[8]);
  EXPECT_GT(mean, 0);
  EXPECT_LE(p50, p95);
  EXPECT_LE(p95, p99);
  EXPECT_LE(p99, max);
  EXPECT_LE(mean, max);
  // 20 frames take at least 20 mean frame times; the main thread is part of the process.
  EXPECT_NEAR(std::stod(m[1]) * 1000, 20 * mean, 1.0);
  // The 0.001 slack covers both values being rounded to three decimals.
  EXPECT_LE(main_cpu, process_cpu + 0.001);
  const std::string json = read_file(dir + "/stats.json");
  for (const char* key : {"{\"frames\": 20, \"elapsed_s\": ", "\"frame_time_ms\": {\"mean\": ", "\"p99\": ",
                          "\"cpu_per_frame_ms\": {\"main_thread\": "}) {
    EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
  }
  EXPECT_EQ(json.back(), '\n');

  // A JSON file that cannot be written makes the run fail with status 1.
  const RunResult full = run_plinthar({"-o", "-q", "--stats-json=/dev/full", "2"}, {}, dir);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(program_err(full.err), std::string(kNoMarker) + "Could not write the statistics to /dev/full\n");
}

TEST_F(BringUpRun, ShippedReferencesPassTheCheck) {
  const struct {
    std::vector<std::string> args;
    const char* reference;
  } cases[] = {
      {{"-o", "1"}, kRef512},
      {{"-o", "-w", "100", "-h", "60", "1"}, kRef100x60},
      {{"-o", "--capture-frame", "0", "40"}, kRef512},    // frame 0 of a longer run
      {{"-o", "--capture-frame=0", "-s", "3"}, kRef512},  // debug shaders draw the same
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The check options go first, so the frame count stays the last argument.
    args.insert(args.begin(), {"-q", "--check", reference(c.reference)});
    const RunResult r = run_plinthar(args, {}, dir);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    EXPECT_NE(r.out.find("Check passed: frame 0 matches " + reference(c.reference) +
                         " (tolerance 0, largest difference 0)\n"),
              std::string::npos)
        << r.out;
    expect_validation_clean(r);
  }
}

// A check that cannot fail checks nothing: a changed scene must be caught and located.
TEST_F(BringUpRun, ChangedSceneFailsTheCheck) {
  const std::string ref = reference(kRef512);
  const struct {
    std::vector<std::string> args;
    std::string err_start;
  } cases[] = {
      {{"--puzzles", "1"}, "Check failed: frame 0 differs from " + ref + " in "},
      {{"30"}, "Check failed: frame 29 differs from " + ref + " in "},
      {{"--capture-frame", "1", "2"}, "Check failed: frame 1 differs from " + ref + " in "},
      {{"-w", "100", "-h", "60", "1"}, "Check failed: frame 0 is 100x60, reference " + ref + " is 512x512\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", "-q", "--check", ref});
    const RunResult r = run_plinthar(args, {}, dir);
    // A failed check exits with 3, which sets it apart from status 1 for a run that could not be
    // done.
    EXPECT_EQ(r.status, 3) << testing::PrintToString(args);
    const std::string err = program_err(r.err);
    const size_t at = err.find("Check failed: ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.substr(at, c.err_start.size()), c.err_start);
    EXPECT_EQ(r.out.find("Check passed"), std::string::npos);
    expect_validation_clean(r);
  }
  // The place of the changed pixels: the texture lives on the triangle in the middle.
  const RunResult r = run_plinthar({"-o", "-q", "--puzzles", "--check", ref, "1"}, {}, dir);
  // Groups: 1 the count of differing pixels, 2 the largest difference, 3 and 4 the first pixel, 5
  // to 8 the box; 262144 is 512 x 512.
  const std::regex located(
      R"(in (\d+) of 262144 pixels \(tolerance 0, largest difference (\d+)\), first at \((\d+), (\d+)\), all within \((\d+), (\d+)\)-\((\d+), (\d+)\)\n)");
  std::smatch m;
  const std::string err = program_err(r.err);
  ASSERT_TRUE(std::regex_search(err, m, located)) << err;
  EXPECT_GT(std::stoul(m[1]), 1000u);
  EXPECT_GT(std::stoul(m[2]), 0u);
  EXPECT_GE(std::stoul(m[5]), 150u);  // inside the triangle's columns, away from the squares
  EXPECT_LE(std::stoul(m[7]), 360u);
  EXPECT_GE(std::stoul(m[6]), 150u);
  EXPECT_LE(std::stoul(m[8]), 380u);
  // A large enough tolerance lets the same change pass.
  EXPECT_EQ(run_plinthar({"-o", "-q", "--puzzles", "--check", ref, "--tolerance", "255", "1"}, {}, dir).status, 0);
}

TEST_F(BringUpRun, SavedFrameIsTheRenderedPicture) {
  const RunResult r = run_plinthar({"-o", "-q", "--save-frame", "frame.png", "1"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_validation_clean(r);
  Picture saved, ref;
  std::string error;
  ASSERT_TRUE(read_png(dir + "/frame.png", saved, error)) << error;
  ASSERT_TRUE(read_png(reference(kRef512), ref, error)) << error;
  EXPECT_EQ(saved.width, 512u);
  EXPECT_EQ(saved.rgba, ref.rgba);
  // Offscreen keeps the scene's alpha: the opaque squares carry their 0.5.
  EXPECT_EQ(saved.rgba[(256 * 512 + 367) * 4 + 3], 128);

  // Other target formats are converted; the picture keeps its size.
  for (const char* format : {"RGBA16F", "RGB565", "ABGR2101010", "sRGBA8", "RGBA32F"}) {
    const RunResult other = run_plinthar({"-o", "-q", "-f", format, "--save-frame", "other.png", "1"}, {}, dir);
    EXPECT_EQ(other.status, 0) << format << other.err;
    Picture p;
    ASSERT_TRUE(read_png(dir + "/other.png", p, error)) << format << error;
    EXPECT_EQ(p.width * p.height, 512u * 512u);
    // The clear colour (0.44, 0.08, 0.42) in a corner, linear formats only.
    if (std::string(format) != "sRGBA8") {
      // 0.44, 0.08 and 0.42 times 255 give 112.2, 20.4 and 107.1; the slack of 3 allows for
      // formats with fewer bits per channel.
      EXPECT_NEAR(p.rgba[0], 112, 3) << format;
      EXPECT_NEAR(p.rgba[1], 20, 3) << format;
      EXPECT_NEAR(p.rgba[2], 107, 3) << format;
    }
  }
}

TEST_F(BringUpRun, CaptureFailuresAreReported) {
  { std::ofstream(dir + "/text.png") << "no picture"; }
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_end;
  } cases[] = {
      {{"--check", "missing.png", "1"}, 1, "Cannot read the reference picture missing.png: "},
      {{"--check", "text.png", "1"}, 1, "Cannot read the reference picture text.png: "},
      {{"--save-frame", "no-such-dir/f.png", "1"}, 1, "Could not save frame 0 to no-such-dir/f.png: "},
      {{"--save-frame", "f.png", "0"}, 1, "No frame was rendered: nothing to save or check\n"},
      {{"--save-frame", "f.png", "--capture-frame", "5", "3"},
       1,
       "Frame 5 was not rendered: nothing to save or check\n"},
      {{"--save-frame", "f.png", "-f", "58", "1"}, 1, "Frames of format 58 (0x3A) '' cannot be saved or checked\n"},
  };
  // Every case prepends -o -q, and stderr only has to contain the expected text somewhere.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", "-q"});
    const RunResult r = run_plinthar(args, {}, dir);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(args);
    const std::string err = program_err(r.err);
    EXPECT_NE(err.find(c.err_end), std::string::npos) << testing::PrintToString(args) << "\n" << err;
  }
  // No case may leave f.png behind, not even those that failed after rendering.
  EXPECT_FALSE(std::ifstream(dir + "/f.png").good());
}

// A map that fails hands out no pointer: the run ends with status 1 at once.
TEST_F(BringUpRun, FailedMemoryMapEndsTheRun) {
  EnvList preload = driver_preload_env();
  for (auto& [key, value] : preload) {
    // The map-failing library is appended to the existing preload list, so its vkMapMemory comes
    // before the loader's.
    if (key == "LD_PRELOAD") value += std::string(":") + PLINTHAR_FAIL_MAP;
  }
  const struct {
    std::vector<std::string> args;
    const char* fail_at;
    bool frame_shown;
  } cases[] = {
      {{"-o", "3"}, "1", false},                           // vertex buffer, during set-up
      {{"-o", "--save-frame", "f.png", "3"}, "1", false},  // the read-back buffer, made first
      {{"-o", "3"}, "5", true},                            // frame 1's uniforms
  };
  for (const auto& c : cases) {
    EnvList env = preload;
    env.emplace_back("PLINTHAR_FAIL_MAP_AT", c.fail_at);
    // A fatal exit tears nothing down, so the driver's own objects are still
    // held at exit; the leak check of such a run says nothing about ours.
    for (auto& [key, value] : env) {
      if (key == "ASAN_OPTIONS") value += ":detect_leaks=0";
    }
    const RunResult r = run_plinthar(c.args, env, dir);
    EXPECT_EQ(r.status, 1) << c.fail_at;
    const std::string err = program_err(r.err);
    // -5 is VK_ERROR_MEMORY_MAP_FAILED, the result the preloaded library returns.
    const std::string want = "vkMapMemory failed with VkResult(-5)\n";
    ASSERT_GE(err.size(), want.size()) << err;
    EXPECT_EQ(err.substr(err.size() - want.size()), want) << c.fail_at;
    // "frame: 0 complete" may appear only when the failing map comes after frame 0.
    EXPECT_EQ(r.out.find("frame: 0 complete") != std::string::npos, c.frame_shown) << c.fail_at;
  }
}

}  // namespace
