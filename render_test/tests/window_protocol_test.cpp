// The window's side of the protocol against a stand-in compositor that offers
// wl_compositor, xdg_wm_base and a seat with a pointer, and records what it is sent.
#include "options.h"
#include "window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "xdg-shell-server-protocol.h"

namespace {

// Each serial is distinct, so every recorded reply shows which event it answers.
constexpr uint32_t kPingSerial = 55;
constexpr uint32_t kConfigureSerial = 77;
constexpr uint32_t kPressSerial = 99;

// The request handlers fill this on the compositor thread, and the test thread reads it, which is
// why the counters and serials are atomic. The handlers get no user data, so they all reach this
// one global, and nothing resets it between tests.
struct Recorded {
  std::atomic<uint32_t> pong{0};
  std::atomic<uint32_t> ack{0};
  std::atomic<int> pointers{0};
  std::atomic<int> moves{0};
  std::atomic<uint32_t> move_serial{0};
  std::string title;  // written before the client's round trip ends
  // surface_commit and ack_configure send events on these, and get_toplevel and get_xdg_surface
  // set them.
  wl_resource* toplevel = nullptr;
  wl_resource* xdg_surface = nullptr;
  bool configured = false;
};
Recorded g_rec;

// Each instantiation for an argument list gives a do-nothing function of exactly the type an
// unused request slot needs.
template <typename... A>
void ignore(A...) {}

// wl_surface: only commit matters; the first one is answered with a configure.
void surface_commit(wl_client*, wl_resource*) {
  // Nothing is sent for commits made before an xdg_surface exists, or for any commit after the
  // first answered one.
  if (g_rec.configured || !g_rec.xdg_surface) return;
  g_rec.configured = true;
  wl_array states;
  wl_array_init(&states);
  // A size of 0 x 0 with no states leaves the size to the client. The toplevel configure goes
  // first because the xdg_surface configure ends the sequence that the client acknowledges.
  xdg_toplevel_send_configure(g_rec.toplevel, 0, 0, &states);
  wl_array_release(&states);
  xdg_surface_send_configure(g_rec.xdg_surface, kConfigureSerial);
}
const struct wl_surface_interface kSurfaceImpl = {
    .destroy = ignore<wl_client*, wl_resource*>,
    .attach = ignore<wl_client*, wl_resource*, wl_resource*, int32_t, int32_t>,
    .damage = ignore<wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t>,
    .frame = ignore<wl_client*, wl_resource*, uint32_t>,
    .set_opaque_region = ignore<wl_client*, wl_resource*, wl_resource*>,
    .set_input_region = ignore<wl_client*, wl_resource*, wl_resource*>,
    .commit = surface_commit,
    .set_buffer_transform = ignore<wl_client*, wl_resource*, int32_t>,
    .set_buffer_scale = ignore<wl_client*, wl_resource*, int32_t>,
    .damage_buffer = ignore<wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t>,
    .offset = ignore<wl_client*, wl_resource*, int32_t, int32_t>,
};

void create_surface(wl_client* client, wl_resource* compositor, uint32_t id) {
  // The surface takes the version the client bound the compositor at, which is at most the 4
  // advertised.
  wl_resource* r = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
  wl_resource_set_implementation(r, &kSurfaceImpl, nullptr, nullptr);
}
const struct wl_compositor_interface kCompositorImpl = {
    .create_surface = create_surface,
    .create_region = ignore<wl_client*, wl_resource*, uint32_t>,
};
void bind_compositor(wl_client* client, void*, uint32_t version, uint32_t id) {
  // Surfaces get their own implementation in create_surface, so this resource needs only the
  // compositor request table.
  wl_resource* r = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kCompositorImpl, nullptr, nullptr);
}

// This is written during the client's round trip, and the test reads it only after that round trip
// returns.
void set_title(wl_client*, wl_resource*, const char* title) { g_rec.title = title; }
void toplevel_move(wl_client*, wl_resource*, wl_resource*, uint32_t serial) {
  // Every move request is counted, but only the serial of the last one is kept.
  ++g_rec.moves;
  g_rec.move_serial = serial;
}
const struct xdg_toplevel_interface kToplevelImpl = {
    .destroy = ignore<wl_client*, wl_resource*>,
    .set_parent = ignore<wl_client*, wl_resource*, wl_resource*>,
    .set_title = set_title,
    .set_app_id = ignore<wl_client*, wl_resource*, const char*>,
    .show_window_menu = ignore<wl_client*, wl_resource*, wl_resource*, uint32_t, int32_t, int32_t>,
    .move = toplevel_move,
    .resize = ignore<wl_client*, wl_resource*, wl_resource*, uint32_t, uint32_t>,
    .set_max_size = ignore<wl_client*, wl_resource*, int32_t, int32_t>,
    .set_min_size = ignore<wl_client*, wl_resource*, int32_t, int32_t>,
    .set_maximized = ignore<wl_client*, wl_resource*>,
    .unset_maximized = ignore<wl_client*, wl_resource*>,
    .set_fullscreen = ignore<wl_client*, wl_resource*, wl_resource*>,
    .unset_fullscreen = ignore<wl_client*, wl_resource*>,
    .set_minimized = ignore<wl_client*, wl_resource*>,
};

void get_toplevel(wl_client* client, wl_resource* surface, uint32_t id) {
  // Only one toplevel is kept, so a second get_toplevel would replace it.
  g_rec.toplevel = wl_resource_create(client, &xdg_toplevel_interface, wl_resource_get_version(surface), id);
  wl_resource_set_implementation(g_rec.toplevel, &kToplevelImpl, nullptr, nullptr);
}
// The acknowledgement of the first configure is answered by closing the window.
void ack_configure(wl_client*, wl_resource*, uint32_t serial) {
  // The serial must equal kConfigureSerial for the test to pass. Close is then sent, so the
  // client's handling of close is exercised in the same run.
  g_rec.ack = serial;
  xdg_toplevel_send_close(g_rec.toplevel);
}
const struct xdg_surface_interface kXdgSurfaceImpl = {
    .destroy = ignore<wl_client*, wl_resource*>,
    .get_toplevel = get_toplevel,
    .get_popup = ignore<wl_client*, wl_resource*, uint32_t, wl_resource*, wl_resource*>,
    .set_window_geometry = ignore<wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t>,
    .ack_configure = ack_configure,
};

void get_xdg_surface(wl_client* client, wl_resource* base, uint32_t id, wl_resource*) {
  g_rec.xdg_surface = wl_resource_create(client, &xdg_surface_interface, wl_resource_get_version(base), id);
  wl_resource_set_implementation(g_rec.xdg_surface, &kXdgSurfaceImpl, nullptr, nullptr);
}
void pong(wl_client*, wl_resource*, uint32_t serial) { g_rec.pong = serial; }
const struct xdg_wm_base_interface kWmBaseImpl = {
    .destroy = ignore<wl_client*, wl_resource*>,
    .create_positioner = ignore<wl_client*, wl_resource*, uint32_t>,
    .get_xdg_surface = get_xdg_surface,
    .pong = pong,
};
void bind_wm_base(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &xdg_wm_base_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kWmBaseImpl, nullptr, nullptr);
  // The ping goes out as soon as the global is bound, and the client must answer with a pong
  // carrying 55.
  xdg_wm_base_send_ping(r, kPingSerial);
}

// Each new pointer gets a right press, a left release and then a left press.
void get_pointer(wl_client* client, wl_resource* seat, uint32_t id) {
  // No handlers are set for pointer requests, because only the events sent below matter.
  wl_resource* pointer = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
  wl_resource_set_implementation(pointer, nullptr, nullptr, nullptr);
  ++g_rec.pointers;
  // Serials 10 and 11 belong to the right press and the left release. Only kPressSerial, sent with
  // the left press, should reach toplevel_move.
  wl_pointer_send_button(pointer, 10, 0, 273, WL_POINTER_BUTTON_STATE_PRESSED);
  wl_pointer_send_button(pointer, 11, 0, 272, WL_POINTER_BUTTON_STATE_RELEASED);
  wl_pointer_send_button(pointer, kPressSerial, 0, 272, WL_POINTER_BUTTON_STATE_PRESSED);
}
const struct wl_seat_interface kSeatImpl = {
    .get_pointer = get_pointer,
    .get_keyboard = ignore<wl_client*, wl_resource*, uint32_t>,
    .get_touch = ignore<wl_client*, wl_resource*, uint32_t>,
    .release = ignore<wl_client*, wl_resource*>,
};
// The pointer capability is announced twice.
void bind_seat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kSeatImpl, nullptr, nullptr);
  // The test expects one new pointer per announcement, so a window that kept its first pointer
  // would record 1 pointer and 1 move.
  wl_seat_send_capabilities(r, WL_SEAT_CAPABILITY_POINTER);
  wl_seat_send_capabilities(r, WL_SEAT_CAPABILITY_POINTER);
}

struct StandInShell {
  // The display is created in the member initialiser, before the constructor body adds globals and
  // the socket to it.
  wl_display* display = wl_display_create();
  std::atomic<bool> stop{false};
  std::thread loop;
  std::string runtime_dir;

  StandInShell() {
    // mkdtemp fills in the X's of this buffer in place, so the result is copied into runtime_dir
    // before the buffer goes out of scope.
    char dir[] = "/tmp/plinthar-wl-XXXXXX";
    runtime_dir = mkdtemp(dir);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    setenv("WAYLAND_DISPLAY", "stand-in-shell", 1);
    wl_global_create(display, &wl_compositor_interface, 4, nullptr, bind_compositor);
    wl_global_create(display, &xdg_wm_base_interface, 1, nullptr, bind_wm_base);
    wl_global_create(display, &wl_seat_interface, 1, nullptr, bind_seat);
    wl_display_add_socket(display, "stand-in-shell");
    // The compositor runs on its own thread so the test thread can block in round trips. The 10 ms
    // dispatch timeout lets the loop notice stop soon after it is set.
    loop = std::thread([this] {
      wl_event_loop* events = wl_display_get_event_loop(display);
      while (!stop) {
        wl_event_loop_dispatch(events, 10);
        // Events queued by the handlers reach the socket only when this flush runs.
        wl_display_flush_clients(display);
      }
    });
  }
  ~StandInShell() {
    // The thread is joined before the display is destroyed, so it never dispatches on a freed
    // display.
    stop = true;
    loop.join();
    wl_display_destroy(display);
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir, ignored);
  }
};

TEST(WindowProtocol, ConfigurePingPointerAndClose) {
  StandInShell shell;
  // window_open connects through the environment that shell set, so shell must be constructed
  // first.
  window_open();

  window_commit();
  // The first commit has been answered with a configure, and the ack goes out on the next round
  // trip.
  ASSERT_TRUE(window_pump());  // blocks until the first configure has arrived
  // Two round trips: the acknowledgement and the pointer requests go out, the
  // compositor's answers (close, button events) come back and the moves go out.
  ASSERT_GE(wl_display_roundtrip(window_display()), 0);
  ASSERT_GE(wl_display_roundtrip(window_display()), 0);
  EXPECT_EQ(g_rec.pong, kPingSerial);
  EXPECT_EQ(g_rec.ack, kConfigureSerial);
  EXPECT_EQ(g_rec.title, "Quillon Wayland Test");
  // ack_configure answers with close, and handling that close must clear the flag that
  // render_running reports.
  EXPECT_FALSE(render_running()) << "close did not clear the running flag";

  EXPECT_EQ(g_rec.pointers, 2);                // one pointer per capabilities announcement
  EXPECT_EQ(g_rec.moves, 2);                   // one left press on each pointer
  EXPECT_EQ(g_rec.move_serial, kPressSerial);  // right presses and releases start nothing
  EXPECT_FALSE(window_connection_lost());
}

}  // namespace
