// Windowed runs under a private headless compositor: the swapchain choices and
// their printed lines, and the picture the window shows.
#include "picture.h"
#include "run_support.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Each test gets its own headless compositor, started in SetUp and stopped in TearDown, so no two
// runs share a display.
class WindowedRun : public testing::Test {
 protected:
  void SetUp() override {
    // If the compositor fails to start, its log is printed to show why.
    ASSERT_TRUE(compositor.start()) << "headless compositor did not start\n"
                                    << read_file(compositor.runtime_dir + "/weston.log");
  }
  void TearDown() override { compositor.stop(); }

  // The program runs with the compositor's environment so that it connects to that private
  // display.
  RunResult run(const std::vector<std::string>& args) { return run_plinthar(args, compositor.env()); }

  HeadlessCompositor compositor;
};

// The surface formats appear in the order the driver lists them. A format with no known name
// prints nothing after the colon.
const char kSurfaceLines[] =
    "Supported surface formats:\n"
    "\tFormat[0]:  50 (0x32) : VK_FORMAT_B8G8R8A8_SRGB\n"
    "\tFormat[1]:  44 (0x2C) : VK_FORMAT_B8G8R8A8_UNORM\n"
    "\tFormat[2]:   4 (0x04) : VK_FORMAT_R5G6B5_UNORM_PACK16\n"
    "\tFormat[3]:  43 (0x2B) : VK_FORMAT_R8G8B8A8_SRGB\n"
    "\tFormat[4]:  37 (0x25) : VK_FORMAT_R8G8B8A8_UNORM\n"
    "\tFormat[5]:  58 (0x3A) : \n"
    "\tFormat[6]:  64 (0x40) : VK_FORMAT_A2B10G10R10_UNORM_PACK32\n";

TEST_F(WindowedRun, DefaultWindowOutput) {
  // The only argument is the frame count, 51.
  const RunResult r = run({"51"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No option picks a format, so the first listed one, 50, is used. A currentExtent of -1 x -1
  // marks a configurable size, so the swapchain takes the default 512 x 512. FIFO is chosen even
  // though MAILBOX is listed first. The 4 images equal minImageCount, and a maxImageCount of 0
  // means no upper limit. For 51 frames, only frames 0 and 50 are reported.
  EXPECT_EQ(r.out, std::string("Options:\n\tFrameCount: 51\n\tOffscreen: no\n\tDebug Shaders: no\n"
                               "\tDevice: default\n\tSize: 512x512\n\tSamples: 1\n") +
                       kSurfaceLines +
                       "\tUsing 50 (0x32) VK_FORMAT_B8G8R8A8_SRGB\n"
                       "Surface capabilities:\n"
                       "\tminImageExtent: 1 x 1\n"
                       "\tmaxImageExtent: 16384 x 16384\n"
                       "\tcurrentExtent:  -1 x -1\n"
                       "\tSurface caps indicate a configurable window size\n"
                       "\tWill create a swapchain @ 512 x 512\n"
                       "Supported PresentModes (2):\n"
                       "\tPresentMode[0]: VK_PRESENT_MODE_MAILBOX_KHR\n"
                       "\tPresentMode[1]: VK_PRESENT_MODE_FIFO_KHR\n"
                       "Chosen Present mode = VkPresentModeKHR(2)\n"
                       "\tPresentMode = VK_PRESENT_MODE_FIFO_KHR\n"
                       "Create Swapchain with 4 elements\n"
                       "\tsurfaceCapabilities.minImageCount : 4\n"
                       "\tsurfaceCapabilities.maxImageCount : 0\n"
                       "frame: 0 complete\nframe: 50 complete\n");
  // Without the debug marker extension the program still runs, and it says so once on stderr.
  EXPECT_EQ(program_err(r.err), "VK_EXT_debug_marker not available, shader modules are left unnamed\n");
  expect_validation_clean(r);
}

TEST_F(WindowedRun, ChoicesFollowTheOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-p", "mailbox"}, {"Chosen Present mode = VkPresentModeKHR(1)\n\tPresentMode = VK_PRESENT_MODE_MAILBOX_KHR\n"}},
      {{"-p", "immediate"},
       {"Chosen Present mode = VkPresentModeKHR(1)\n\tPresentMode = VK_PRESENT_MODE_MAILBOX_KHR\n"}},
      {{"-p", "fifo-relaxed"}, {"Chosen Present mode = VkPresentModeKHR(1)\n"}},
      {{"-f", "44"},
       {"\tFormat: 44 (0x2C) VK_FORMAT_B8G8R8A8_UNORM\n", "\tUsing 44 (0x2C) VK_FORMAT_B8G8R8A8_UNORM\n"}},
      {{"-f", "RGBA8"}, {"\tUsing 37 (0x25) VK_FORMAT_R8G8B8A8_UNORM\n"}},
      {{"-w", "100", "-h", "60", "-s"}, {"\tSize: 100x60\n", "\tWill create a swapchain @ 100 x 60\n"}},
      {{"-w", "0"}, {"\tWill create a swapchain @ 16384 x 512\n"}},
  };
  // Requests for immediate and fifo-relaxed, neither of which is offered, both end on MAILBOX
  // (mode 1). "-f" takes a number (44) or a name (RGBA8 gives 37). "-w 0" gives the maxImageExtent
  // width, 16384, while the height stays at 512. Only presence is checked, not order.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Every case gets the same trailing arguments, ending with a frame count of 4.
    args.insert(args.end(), {"-q", "4"});
    const RunResult r = run(args);
    // The arguments are printed with each failure to show which case broke.
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.out.find(line), std::string::npos) << testing::PrintToString(args) << "\n" << line;
    }
    expect_validation_clean(r);
  }
}

TEST_F(WindowedRun, UnsupportedFormatEndsWithStatus2AfterTheList) {
  const RunResult r = run({"-f", "RGBA16F", "3"});
  // Format 97 is not in the list. Status 2 comes after the list is printed and before any "Using"
  // line.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(kSurfaceLines), std::string::npos);
  EXPECT_EQ(r.out.find("\tUsing"), std::string::npos);
  const std::string err = program_err(r.err);
  EXPECT_EQ(err, "Display does not support requested format 97 (0x61) 'VK_FORMAT_R16G16B16A16_SFLOAT'\n");
}

// A surface without a size of its own: fullscreen takes the size the compositor
// configures (the 800x600 output), not the largest image the driver can make.
TEST_F(WindowedRun, FullscreenTakesTheConfiguredSize) {
  const RunResult r = run({"--fullscreen", "-q", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With --fullscreen, the options block shows the size as Fullscreen instead of a width and
  // height.
  EXPECT_NE(r.out.find("\tSize: Fullscreen\n"), std::string::npos);
  EXPECT_NE(r.out.find("\tSurface caps indicate a configurable window size\n"
                       "\tWill create a swapchain @ 800 x 600\n"),
            std::string::npos)
      << r.out;
  expect_validation_clean(r);
}

// What reaches the compositor is opaque, and the saved window frame is the
// offscreen picture apart from the alpha the scene no longer writes there.
TEST_F(WindowedRun, SavedWindowFrameIsOpaque) {
  const std::string work = make_temp_dir("plinthar-wsave");
  // "-f RGBA8" picks the UNORM format 37, the one-frame run writes w.png, and its colours must
  // equal the offscreen reference.
  const RunResult r = run_plinthar({"-f", "RGBA8", "-q", "--save-frame", work + "/w.png", "1"}, compositor.env());
  EXPECT_EQ(r.status, 0) << r.err;
  expect_validation_clean(r);
  Picture window, offscreen;
  std::string error;
  ASSERT_TRUE(read_png(work + "/w.png", window, error)) << error;
  ASSERT_TRUE(read_png(test_data_dir() + "/offscreen_512x512_frame0.png", offscreen, error)) << error;
  ASSERT_EQ(window.rgba.size(), offscreen.rgba.size());
  size_t not_opaque = 0, colour_differs = 0;
  // The step of 4 visits each RGBA pixel once. A pixel counts as differing if any of its three
  // colour bytes differs, and alpha is checked separately against 255.
  for (size_t i = 0; i < window.rgba.size(); i += 4) {
    not_opaque += window.rgba[i + 3] != 255;
    colour_differs += std::memcmp(&window.rgba[i], &offscreen.rgba[i], 3) != 0;
  }
  EXPECT_EQ(not_opaque, 0u);
  EXPECT_EQ(colour_differs, 0u);
  remove_tree(work);
}

// The default window frame, read back by the program, is the committed
// screenshot reference; the check says so, and fails on another frame.
TEST_F(WindowedRun, CheckAgainstTheWindowReference) {
  const std::string ref = test_data_dir() + "/window_frame0.png";
  // With one frame, the checked frame is 0, and it matches.
  const RunResult pass = run({"-q", "--check", ref, "1"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.out.find("Check passed: frame 0 matches " + ref), std::string::npos) << pass.out;
  expect_validation_clean(pass);
  // With 20 frames the message names frame 19, the last frame run, which no longer matches the
  // frame-0 reference. Status 3 marks the failed check.
  const RunResult fail = run({"-q", "--check", ref, "20"});
  EXPECT_EQ(fail.status, 3);
  EXPECT_NE(program_err(fail.err).find("Check failed: frame 19 differs from " + ref + " in "), std::string::npos)
      << fail.err;
}

// With the default frame count (4294967295) the run could only end by counting
// through frames it can no longer show; losing the compositor must end it instead.
TEST_F(WindowedRun, CompositorGoneEndsTheRun) {
  const std::string work = make_temp_dir("plinthar-gone");
  // The validation, compositor and driver preload settings are joined into one list, because
  // start_program takes a single environment.
  EnvList env = validation_env();
  const EnvList wl = compositor.env();
  env.insert(env.end(), wl.begin(), wl.end());
  env.insert(env.end(), driver_preload_env().begin(), driver_preload_env().end());
  // No frame count is passed, so the default applies. Output goes to files in work so that it can
  // be read while the program runs.
  const pid_t pid = start_program({plinthar_path()}, env, work, work + "/plinthar.out", work + "/plinthar.err");
  ASSERT_GT(pid, 0);
  // Polls every 50 ms for up to 600 tries, about 30 seconds, until frame 0 is reported.
  for (int i = 0; i < 600 && read_file(work + "/plinthar.out").find("frame: 0 complete") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  compositor.stop();
  // The run did not get through its frames: that is a failure, and says so.
  EXPECT_EQ(wait_for_exit(pid, 60), 1);
  const std::string err = program_err(read_file(work + "/plinthar.err"));
  const std::string lost = "Lost the connection to the Wayland compositor, stopping at frame ";
  // rfind finds the last occurrence, which must start a line, so other text on stderr cannot stand
  // in for it.
  const size_t at = err.rfind(lost);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << err;
  const std::string frame = err.substr(at + lost.size());
  EXPECT_GT(std::strtoul(frame.c_str(), nullptr, 10), 0u) << err;
  // The only non-digit allowed is the final newline. For "37\n" the first non-digit is at index 2,
  // which is size - 1.
  EXPECT_EQ(frame.find_first_not_of("0123456789"), frame.size() - 1) << err;
  EXPECT_EQ(frame.back(), '\n') << err;
  const std::string out = read_file(work + "/plinthar.out");
  EXPECT_NE(out.find("frame: 0 complete\n"), std::string::npos) << out;
  remove_tree(work);
}

// --- picture check ----------------------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Rows are packed at 3 bytes per pixel with no padding, so (x, y) starts at (y * width + x) * 3.
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Decodes any picture through ImageMagick into binary PPM.
Image load_image(const std::string& path, const std::string& work_dir) {
  Image img;
  const std::string ppm = work_dir + "/decoded.ppm";
  // convert writes an 8-bit binary PPM into work_dir. If it fails, width and height stay 0.
  if (run_program({"convert", path, "-depth", "8", "ppm:" + ppm}).status != 0) return img;
  const std::string data = read_file(ppm);
  int maxval = 0, consumed = 0;
  // %n stores how many characters the header took. For "P6\n512 512\n255" that is 14, so pixel
  // data starts at 15, after the single whitespace byte that ends the header.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &img.width, &img.height, &maxval, &consumed) != 3) return img;
  const size_t start = size_t(consumed) + 1;
  const size_t bytes = size_t(img.width) * img.height * 3;
  // A short file gives an empty Image, never a partial one.
  if (data.size() < start + bytes) return {};
  img.rgb.assign(data.begin() + start, data.begin() + start + bytes);
  return img;
}

bool is_clear_colour(const uint8_t* p) {
  // The squared clear colour (0.1936, 0.0064, 0.1764) written through the sRGB
  // swapchain format reads back near (122, 19, 117).
  return std::abs(p[0] - 122) <= 3 && std::abs(p[1] - 19) <= 3 && std::abs(p[2] - 117) <= 3;
}

struct Box {
  // The box starts empty (x1 < x0), so the first matching pixel sets all four edges.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// Returns the bounding box of every pixel that looks like the clear colour. A stray match
// elsewhere on the screen widens the box, and the size checks then fail.
Box clear_colour_box(const Image& img) {
  Box b;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      if (!is_clear_colour(img.at(x, y))) continue;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  }
  return b;
}

std::string newest_png(const std::string& dir) {
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The size > 4 check skips a file named just ".png". Each match replaces the previous one,
      // so the result is the last .png in readdir order, or empty when there is none or the folder
      // cannot be opened.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".png") found = dir + "/" + name;
    }
    closedir(d);
  }
  return found;
}

// The scene held at its first frame (the test build's clock) is compared with the
// committed reference; the tolerance covers rounding in the software rasteriser only.
TEST_F(WindowedRun, WindowShowsTheReferenceScene) {
  const std::string work = make_temp_dir("plinthar-shot");
  EnvList env = validation_env();
  const EnvList wl = compositor.env();
  env.insert(env.end(), wl.begin(), wl.end());
  env.insert(env.end(), driver_preload_env().begin(), driver_preload_env().end());
  // The frozen build holds the scene at its first frame, so any frame it shows can be compared
  // with the frame-0 reference.
  const pid_t pid = start_program({plinthar_frozen_path()}, env, work, work + "/plinthar.out", work + "/plinthar.err");
  ASSERT_GT(pid, 0);
  // Waits for frame 100, so the window has been shown for many frames before the screenshot is
  // taken.
  for (int i = 0; i < 600 && read_file(work + "/plinthar.out").find("frame: 100 complete") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // weston-screenshooter runs in work, and its PNG is then looked for there.
  const RunResult shot = run_program({"weston-screenshooter"}, compositor.env(), work);
  // The program is stopped before the screenshot status is asserted, so a failed screenshot does
  // not leave it running.
  kill(pid, SIGTERM);
  wait_for_exit(pid, 10);
  ASSERT_EQ(shot.status, 0) << shot.err;
  const std::string png = newest_png(work);
  ASSERT_FALSE(png.empty());

  const Image screen = load_image(png, work);
  const Image reference = load_image(test_data_dir() + "/window_frame0.png", work);
  ASSERT_EQ(reference.width, 512);
  ASSERT_EQ(reference.height, 512);
  // The screenshot covers the whole output, which is wider than the 512-pixel window.
  ASSERT_GT(screen.width, 512);
  const Box box = clear_colour_box(screen);
  // The window is located as the box of clear-colour pixels, which must measure exactly 512 x 512.
  ASSERT_EQ(box.x1 - box.x0 + 1, 512) << "window not found by its clear colour";
  ASSERT_EQ(box.y1 - box.y0 + 1, 512);

  size_t differing = 0;
  int worst = 0;
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      const uint8_t* a = screen.at(box.x0 + x, box.y0 + y);
      const uint8_t* b = reference.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(a[c] - b[c]);
        worst = std::max(worst, diff);
        // A pixel counts once however many of its channels differ by more than 4. worst keeps the
        // largest channel difference for the failure message.
        if (diff > 4) {
          ++differing;
          break;
        }
      }
    }
  }
  // Up to 200 of the 262144 pixels may differ.
  EXPECT_LE(differing, 200u) << "worst channel difference " << worst;
  // Spot checks that tie the reference to the scene: the triangle's texture in
  // the middle, opaque squares on the right, blended squares on the left.
  EXPECT_FALSE(is_clear_colour(screen.at(box.x0 + 256, box.y0 + 300)));
  EXPECT_FALSE(is_clear_colour(screen.at(box.x0 + 367, box.y0 + 256)));
  EXPECT_FALSE(is_clear_colour(screen.at(box.x0 + 145, box.y0 + 256)));
  // A spot near the top edge must show the clear colour.
  EXPECT_TRUE(is_clear_colour(screen.at(box.x0 + 256, box.y0 + 40)));
  EXPECT_EQ(program_err(read_file(work + "/plinthar.err")),
            "VK_EXT_debug_marker not available, shader modules are left unnamed\n");
  // The program was killed, so status 0 is passed in and only its output is checked.
  expect_validation_clean({0, read_file(work + "/plinthar.out"), read_file(work + "/plinthar.err")});
  remove_tree(work);
}

}  // namespace
