// The bring-up options: their parsing, the frame statistics, the pixel
// conversions, PNG files and the frame comparison.
#include "frame_stats.h"
#include "options.h"
#include "picture.h"

#include <argp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace {

// Result of one parse: the status from parse_options, both option structs it fills, and whatever
// parsing wrote to standard error, so refusal messages can be compared.
struct Parsed {
  int status;
  RenderOptions options;
  BringUpOptions bring_up;
  std::string err;
};

// Builds an argv with the program name first and a terminating null, then calls parse_options with
// ARGP_NO_EXIT so a refused argument returns a status instead of ending the test process.
Parsed parse(std::vector<std::string> args) {
  // The options keep pointers into the arguments, as into argv in the program.
  static std::list<std::string> kept;
  // A std::list never moves its elements when it grows, so the data() pointers handed out here
  // stay valid across every later call; the list is static so the strings outlive the returned
  // options.
  std::vector<char*> argv{kept.emplace_back("plinthar").data()};
  for (const auto& a : args) argv.push_back(kept.emplace_back(a).data());
  // The program name is inserted only so that args.size() equals argc; argv already holds it, and
  // the trailing null is not counted.
  args.insert(args.begin(), "plinthar");
  argv.push_back(nullptr);
  Parsed r{};
  testing::internal::CaptureStderr();
  r.status = parse_options(static_cast<int>(args.size()), argv.data(), r.options, ARGP_NO_EXIT, &r.bring_up);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(BringUpOptions, ParsedValues) {
  // The values sit at the edges of their ranges: 255 is the largest tolerance accepted, and
  // 4294967294 is one below 4294967295, which RefusedArguments expects to be refused.
  const Parsed r = parse({"--stats", "--stats-json=s.json", "--save-frame", "f.png", "--check=r.png", "--tolerance",
                          "255", "--capture-frame", "4294967294", "-o", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  const BringUpOptions& b = r.bring_up;
  EXPECT_TRUE(b.stats);
  EXPECT_STREQ(b.stats_json_file, "s.json");
  EXPECT_STREQ(b.save_frame_file, "f.png");
  EXPECT_STREQ(b.check_file, "r.png");
  EXPECT_EQ(b.tolerance, 255u);
  EXPECT_EQ(b.capture_frame, 4294967294u);
  EXPECT_EQ(r.options.frame_count, 7u);

  // An empty list still passes the program name, so this is the bare invocation and shows the
  // defaults.
  const Parsed defaults = parse({});
  EXPECT_FALSE(frame_stats_wanted(defaults.bring_up));
  EXPECT_FALSE(frame_capture_wanted(defaults.bring_up));
  EXPECT_EQ(defaults.bring_up.tolerance, 0u);
  EXPECT_EQ(defaults.bring_up.capture_frame, kLastFrame);
}

TEST(BringUpOptions, RefusedArguments) {
  const struct {
    std::vector<std::string> args;
    const char* err_start;
  } cases[] = {
      {{"--tolerance", "256"}, "plinthar: tolerance must be a number from 0 to 255: 256\n"},
      {{"--tolerance", "2x"}, "plinthar: tolerance must be a number from 0 to 255: 2x\n"},
      {{"--tolerance", "-1"}, "plinthar: tolerance must be a number from 0 to 255: -1\n"},
      {{"--capture-frame", ""}, "plinthar: capture frame must be a frame number: \n"},
      {{"--capture-frame", "4294967295"}, "plinthar: capture frame must be a frame number: 4294967295\n"},
      {{"-o", "-u", "4", "--save-frame", "f.png"},
       "plinthar: --save-frame and --check need one sample per pixel (--samples 1)\n"},
      {{"-o", "-u", "2", "--check", "r.png"},
       "plinthar: --save-frame and --check need one sample per pixel (--samples 1)\n"},
  };
  for (const auto& c : cases) {
    const Parsed r = parse(c.args);
    EXPECT_NE(r.status, 0) << testing::PrintToString(c.args);
    // rfind with position 0 can only match at the start, so this is a prefix test; further text
    // after the expected line is allowed.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  // Windowed runs drop the sample count to 1 anyway: no conflict there.
  EXPECT_EQ(parse({"-u", "4", "--save-frame", "f.png"}).status, 0);
}

TEST(FrameStats, PercentilesFromTheHistogram) {
  auto h = std::make_unique<FrameTimeHistogram>();
  // 98 frames at about 16.67 ms, then one at 33.3 ms and one at 100 ms, make 100 frames:
  // percentiles up to 98 land on the common frame time, 99 on the 33 ms frame and 100 on the 100
  // ms frame.
  for (int i = 0; i < 98; ++i) histogram_add(*h, 16'666'667);  // 60 Hz
  histogram_add(*h, 33'333'333);
  histogram_add(*h, 100'000'000);
  EXPECT_EQ(h->frames, 100u);
  EXPECT_EQ(h->max_ns, 100'000'000u);
  EXPECT_EQ(h->total_ns, 98u * 16'666'667 + 33'333'333 + 100'000'000);
  const struct {
    double percent;
    double expected_ns;
  } cases[] = {{50, 16'666'667}, {95, 16'666'667}, {98, 16'666'667}, {99, 33'333'333}, {100, 100'000'000}};
  for (const auto& c : cases) {
    const auto got = static_cast<double>(histogram_percentile(*h, c.percent));
    // Percentiles are read from buckets rather than exact values, so a relative error up to 1/256
    // is accepted; at 16,666,667 ns that is about 65,104 ns.
    EXPECT_NEAR(got, c.expected_ns, c.expected_ns / 256) << c.percent;
  }
  // Below 256 ns every value has a bucket of its own; the top bucket takes the largest values.
  auto small = std::make_unique<FrameTimeHistogram>();
  // Four values of one quarter each: percentile 25 reaches the first value and 50 the second, so
  // the answer is exact here.
  for (uint64_t ns : {3, 7, 200, 255}) histogram_add(*small, ns);
  EXPECT_EQ(histogram_percentile(*small, 25), 3u);
  EXPECT_EQ(histogram_percentile(*small, 50), 7u);
  EXPECT_EQ(histogram_percentile(*small, 100), 255u);
  histogram_add(*small, ~uint64_t{0});
  // Percentile 100 reports the largest 64-bit value itself, not a lower bucket bound.
  EXPECT_EQ(histogram_percentile(*small, 100), ~uint64_t{0});
  // An empty histogram yields 0 for any percentile.
  EXPECT_EQ(histogram_percentile(FrameTimeHistogram{}, 50), 0u);
}

TEST(FrameStats, PrintedAndJsonForms) {
  FrameStats s;
  s.frames = 300;
  s.elapsed_s = 5.0;
  s.fps = 60.0;
  s.mean_ms = 16.667;
  s.p50_ms = 16.5;
  s.p95_ms = 17.25;
  s.p99_ms = 20.0;
  s.max_ms = 33.0;
  s.cpu_main_ms = 0.125;
  s.cpu_process_ms = 4.5;
  // The JSON form uses six decimals for every value except fps, which has three; the printed form
  // below uses three decimals and one for FPS.
  EXPECT_EQ(stats_json(s),
            "{\"frames\": 300, \"elapsed_s\": 5.000000, \"fps\": 60.000, \"frame_time_ms\": {\"mean\": 16.667000, "
            "\"p50\": 16.500000, \"p95\": 17.250000, \"p99\": 20.000000, \"max\": 33.000000}, "
            "\"cpu_per_frame_ms\": {\"main_thread\": 0.125000, \"process\": 4.500000}}\n");
  testing::internal::CaptureStdout();
  print_stats(stdout, s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Statistics:\n\tFrames: 300\n\tElapsed: 5.000 s\n\tFPS: 60.0\n"
            "\tFrame time (ms): mean 16.667, p50 16.500, p95 17.250, p99 20.000, max 33.000\n"
            "\tCPU per frame (ms): main thread 0.125, whole process 4.500\n");
}

// Copies the values' object representation, so multi-byte pixels are laid out in the host's byte
// order.
template <typename T>
std::vector<uint8_t> bytes_of(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(Picture, ConversionToRgba8) {
  const struct {
    uint32_t format;
    std::vector<uint8_t> pixel;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {37, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {43, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {44, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {50, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {4, bytes_of<uint16_t>({0xF800}), {255, 0, 0, 255}},
      {4, bytes_of<uint16_t>({0x07E0 | 0x0010}), {0, 255, 132, 255}},
      {64, bytes_of<uint32_t>({1023u | (0u << 10) | (512u << 20) | (1u << 30)}), {255, 0, 128, 85}},
      {97, bytes_of<uint16_t>({0x3C00, 0x3800, 0xBC00, 0x7E00}), {255, 128, 0, 0}},  // 1, 0.5, -1, NaN
      {109, bytes_of<float>({1.5f, 0.25f, 0.0f, NAN}), {255, 64, 0, 0}},
  };
  for (const auto& c : cases) {
    // The read-back size must equal the bytes of one pixel in the table, so each case also checks
    // readback_bytes_per_pixel.
    EXPECT_EQ(readback_bytes_per_pixel(c.format), c.pixel.size()) << c.format;
    Picture p;
    ASSERT_TRUE(picture_from_pixels(c.format, 1, 1, c.pixel, p)) << c.format;
    // Traced values: 0xF800 sets only the top five bits and gives full red with alpha 255; 0x07E0
    // | 0x0010 gives green 255 and a five-bit 16 that becomes 132; in the 32-bit case 1023 in the
    // low ten bits gives 255, 512 in bits 20 to 29 gives 128 and 1 in the top two bits gives 85.
    EXPECT_EQ(p.rgba, c.rgba) << c.format;
  }
  Picture p;
  EXPECT_EQ(readback_bytes_per_pixel(58), 0u);  // a format without a conversion
  EXPECT_FALSE(picture_from_pixels(58, 1, 1, std::vector<uint8_t>(4), p));
  // A 2x1 picture at four bytes per pixel needs 8 bytes; 7 is one short, so the conversion fails.
  EXPECT_FALSE(picture_from_pixels(37, 2, 1, std::vector<uint8_t>(7), p));  // too few bytes
}

// Every byte, alpha included, is set to value, in rows of width pixels at four bytes each.
Picture make_picture(uint32_t width, uint32_t height, uint8_t value) {
  return {width, height, std::vector<uint8_t>(size_t{width} * height * 4, value)};
}

TEST(Picture, ComparisonCountsAndPlacesDifferences) {
  const Picture reference = make_picture(3, 2, 100);
  Picture frame = reference;
  // Offset is (y * width + x) * 4 + channel: (1 * 3 + 2) * 4 + 1 = 21, the green byte of pixel (2,
  // 1).
  frame.rgba[(1 * 3 + 2) * 4 + 1] = 105;  // (2, 1) green +5
  frame.rgba[3] = 98;                     // (0, 0) alpha -2
  // With tolerance 2, the alpha change of 2 is not counted, while the green change of 5 is, so a
  // difference counts only when it exceeds the tolerance.
  const PictureDifference loose = compare_pictures(frame, reference, 2);
  EXPECT_EQ(loose.differing, 1u);
  EXPECT_EQ(loose.first_x, 2u);
  EXPECT_EQ(loose.first_y, 1u);
  EXPECT_EQ(loose.largest, 5u);
  // With tolerance 1 both pixels count; the first in row order is (0, 0), and the box spans (0, 0)
  // to (2, 1).
  const PictureDifference strict = compare_pictures(frame, reference, 1);
  EXPECT_EQ(strict.differing, 2u);
  EXPECT_EQ(strict.first_x, 0u);
  EXPECT_EQ(strict.first_y, 0u);
  EXPECT_EQ(std::vector<uint32_t>({strict.min_x, strict.min_y, strict.max_x, strict.max_y}),
            std::vector<uint32_t>({0, 0, 2, 1}));
  EXPECT_EQ(compare_pictures(frame, reference, 5).differing, 0u);
  // 2x3 and 3x2 hold the same number of bytes, yet the sizes differ, which no tolerance can hide.
  EXPECT_TRUE(compare_pictures(make_picture(2, 3, 100), reference, 255).size_differs);
}

// Each test gets its own directory; mkdtemp replaces the XXXXXX in place, and TearDown removes the
// whole tree.
class PngFiles : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plinthar-png-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(PngFiles, RoundTripKeepsEveryChannel) {
  Picture p = make_picture(3, 2, 0);
  // i * 11 wraps modulo 256 and gives every channel of every pixel its own value, so dropping or
  // swapping a channel changes the bytes read back.
  for (size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = static_cast<uint8_t>(i * 11);
  std::string error;
  ASSERT_TRUE(write_png(dir + "/p.png", p, error)) << error;
  Picture back;
  ASSERT_TRUE(read_png(dir + "/p.png", back, error)) << error;
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.height, 2u);
  EXPECT_EQ(back.rgba, p.rgba);
  // The write goes through a .part file (see the next test), and none is left after a success.
  EXPECT_FALSE(std::filesystem::exists(dir + "/p.png.part"));
}

TEST_F(PngFiles, FailuresAreReportedAndLoseNothing) {
  std::string error;
  Picture p = make_picture(2, 2, 7);
  ASSERT_TRUE(write_png(dir + "/old.png", p, error));
  // The temporary name is taken by a folder: the write fails, the old picture stays.
  std::filesystem::create_directory(dir + "/old.png.part");
  EXPECT_FALSE(write_png(dir + "/old.png", make_picture(2, 2, 9), error));
  EXPECT_FALSE(error.empty());
  Picture kept;
  ASSERT_TRUE(read_png(dir + "/old.png", kept, error));
  EXPECT_EQ(kept.rgba, p.rgba);

  // A missing parent directory makes the write fail.
  EXPECT_FALSE(write_png(dir + "/no-such-dir/x.png", p, error));
  {
    FILE* f = std::fopen((dir + "/text.png").c_str(), "w");
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  const std::string wide = dir + "/wide.png";
  // The writer accepts a picture one pixel wider than kMaxPictureSide; only read_png refuses it,
  // with the message in the last case.
  ASSERT_TRUE(write_png(wide, make_picture(kMaxPictureSide + 1, 1, 0), error)) << error;
  const struct {
    std::string path;
    std::string error_part;
  } cases[] = {
      {dir + "/missing.png", ""},
      {dir + "/text.png", ""},
      {wide, "picture size 16385x1 is outside 1x1 to 16384x16384"},
  };
  for (const auto& c : cases) {
    Picture out;
    error.clear();
    EXPECT_FALSE(read_png(c.path, out, error)) << c.path;
    EXPECT_FALSE(error.empty()) << c.path;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // A failed read leaves the output picture without pixels.
    EXPECT_TRUE(out.rgba.empty());
  }
}

}  // namespace
