// Window set-up against small stand-in compositors that lack required globals.
#include "window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <wayland-server.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "xdg-shell-client-protocol.h"

namespace {

void bind_nothing(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
}

// One private runtime folder per test, made by the test process and inherited by
// its death-test child (which never gets to clean up); the test process removes it.
struct RuntimeDir {
  std::string path;
  bool owner = false;
  RuntimeDir() {
    if (const char* inherited = std::getenv("PLINTHAR_TEST_RUNTIME_DIR")) {
      path = inherited;
    } else {
      char dir[] = "/tmp/plinthar-wl-XXXXXX";
      path = mkdtemp(dir);
      owner = true;
      setenv("PLINTHAR_TEST_RUNTIME_DIR", path.c_str(), 1);
    }
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDir() {
    if (!owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    unsetenv("PLINTHAR_TEST_RUNTIME_DIR");
  }
};

// A compositor on a private socket offering only the globals asked for.
struct StandInCompositor {
  RuntimeDir runtime;
  wl_display* display = wl_display_create();
  std::atomic<bool> stop{false};
  std::thread loop;

  explicit StandInCompositor(bool with_compositor) {
    const std::string socket = "stand-in-" + std::to_string(getpid());
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    if (with_compositor) wl_global_create(display, &wl_compositor_interface, 4, nullptr, bind_nothing);
    wl_display_add_socket(display, socket.c_str());
    loop = std::thread([this] {
      wl_event_loop* events = wl_display_get_event_loop(display);
      while (!stop) {
        wl_event_loop_dispatch(events, 20);
        wl_display_flush_clients(display);
      }
    });
  }
  ~StandInCompositor() {
    stop = true;
    loop.join();
    wl_display_destroy(display);
  }
};

// The stand-in compositors run a thread: the dying child must start afresh, not fork from it.
class WindowDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WindowDeathTest, NoCompositorRunning) {
  RuntimeDir runtime;
  setenv("WAYLAND_DISPLAY", "nobody-here", 1);
  EXPECT_EXIT(window_open(), testing::ExitedWithCode(1), "^Could not open Wayland display connection\n$");
}

TEST_F(WindowDeathTest, CompositorWithoutWlCompositor) {
  StandInCompositor server(false);
  EXPECT_EXIT(window_open(), testing::ExitedWithCode(1), "^Wayland compositor offers no wl_compositor\n$");
}

TEST_F(WindowDeathTest, CompositorWithoutXdgWmBase) {
  StandInCompositor server(true);
  EXPECT_EXIT(window_open(), testing::ExitedWithCode(1), "^Wayland compositor offers no xdg_wm_base\n$");
}

}  // namespace
