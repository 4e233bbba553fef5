/*
 * Opens a Wayland connection, binds the compositor, xdg_wm_base and seat globals, and creates one
 * xdg toplevel surface for the Vulkan surface to draw on. All state sits in the file-local
 * g_window, which the listener callbacks write while the display is dispatched. The expected order
 * is window_open, then window_request_fullscreen if wanted, then window_commit, then
 * window_configured_size to wait for the first configure; window_pump runs once per frame. A
 * left-button press starts an interactive move, and a close event clears render_running.
 */
#include "window.h"

#include "device.h"
#include "options.h"

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Pointer button events carry the raw evdev code, so this is compared directly against the button
// argument.
constexpr uint32_t kLeftButton = 272;  // BTN_LEFT
constexpr const char* kTitle = "Quillon Wayland Test";

struct WindowModule {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_seat* seat = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  // Set by window_commit and cleared by surface_configure after the ack; both wait loops block on
  // it.
  bool configure_pending = false;
  int32_t configured_width = 0;  // from the latest toplevel configure
  int32_t configured_height = 0;
};
WindowModule g_window;

// Answering each ping keeps the compositor from treating the client as unresponsive.
void wm_base_ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {wm_base_ping};

void surface_configure(void*, xdg_surface* surface, uint32_t serial) {
  // The ack must precede the next commit, and clearing the flag releases window_configured_size
  // and window_pump.
  xdg_surface_ack_configure(surface, serial);
  g_window.configure_pending = false;
}
const xdg_surface_listener kSurfaceListener = {surface_configure};

// The proposed size is kept for a fullscreen swapchain; a windowed one keeps its own size.
void toplevel_configure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  // An xdg_toplevel configure is always followed by an xdg_surface configure, so these values are
  // stored before the pending flag clears.
  g_window.configured_width = width;
  g_window.configured_height = height;
}
// window_pump's wait loop also checks render_running, so a close while waiting ends that wait.
void toplevel_close(void*, xdg_toplevel*) { render_running() = false; }
// libwayland calls whatever slot matches an event, so unused events get empty handlers instead of
// null pointers.
void toplevel_configure_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevel_wm_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {
    .configure = toplevel_configure,
    .close = toplevel_close,
    .configure_bounds = toplevel_configure_bounds,
    .wm_capabilities = toplevel_wm_capabilities,
};

void pointer_enter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {}
void pointer_leave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void pointer_motion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void pointer_button(void*, wl_pointer*, uint32_t serial, uint32_t, uint32_t button, uint32_t state) {
  // The press serial lets the compositor tie the move to this click; presses before the toplevel
  // exists are ignored.
  if (button == kLeftButton && state == WL_POINTER_BUTTON_STATE_PRESSED && g_window.toplevel) {
    xdg_toplevel_move(g_window.toplevel, g_window.seat, serial);
  }
}
void pointer_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void*, wl_pointer*, uint32_t) {}
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) {}
void pointer_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {
    .enter = pointer_enter,
    .leave = pointer_leave,
    .motion = pointer_motion,
    .button = pointer_button,
    .axis = pointer_axis,
    .frame = pointer_frame,
    .axis_source = pointer_axis_source,
    .axis_stop = pointer_axis_stop,
    .axis_discrete = pointer_axis_discrete,
    .axis_value120 = pointer_axis_value120,
};

void seat_capabilities(void*, wl_seat* seat, uint32_t caps) {
  // A pointer is created only when the seat reports pointer capability; a seat without one gets no
  // move handling.
  if (caps & WL_SEAT_CAPABILITY_POINTER) {
    wl_pointer_add_listener(wl_seat_get_pointer(seat), &kPointerListener, nullptr);
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seat_capabilities, seat_name};

// Every global is bound at version 1, whatever version is offered, and a repeated announcement
// overwrites the stored proxy.
void registry_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    g_window.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    g_window.wm_base = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    // The listener is attached right away so a ping arriving in the same dispatch is answered.
    xdg_wm_base_add_listener(g_window.wm_base, &kWmBaseListener, nullptr);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    g_window.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    wl_seat_add_listener(g_window.seat, &kSeatListener, nullptr);
  }
}
void registry_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {registry_global, registry_global_remove};

}  // namespace

void window_open() {
  g_window.display = wl_display_connect(nullptr);
  // fail ends the process, so every later step can assume the earlier handles are non-null.
  if (!g_window.display) fail(1, "Could not open Wayland display connection");
  g_window.registry = wl_display_get_registry(g_window.display);
  if (!g_window.registry) fail(1, "Could not get Wayland registry");
  wl_registry_add_listener(g_window.registry, &kRegistryListener, nullptr);
  // A round trip guarantees that every global announced at bind time has arrived.
  if (wl_display_roundtrip(g_window.display) < 0) fail(1, "Could not read the Wayland globals");
  // Only the compositor and wm_base are required; a missing seat just leaves no pointer input.
  if (!g_window.compositor) fail(1, "Wayland compositor offers no wl_compositor");
  if (!g_window.wm_base) fail(1, "Wayland compositor offers no xdg_wm_base");

  g_window.surface = wl_compositor_create_surface(g_window.compositor);
  if (!g_window.surface) fail(1, "Could create Wayland compositor surface");
  g_window.shell_surface = xdg_wm_base_get_xdg_surface(g_window.wm_base, g_window.surface);
  if (!g_window.shell_surface) fail(1, "Could create Wayland shell surface");
  xdg_surface_add_listener(g_window.shell_surface, &kSurfaceListener, nullptr);
  // The toplevel role is given here, before the first commit in window_commit.
  g_window.toplevel = xdg_surface_get_toplevel(g_window.shell_surface);
  xdg_toplevel_add_listener(g_window.toplevel, &kToplevelListener, nullptr);
  xdg_toplevel_set_title(g_window.toplevel, kTitle);
}

wl_display* window_display() { return g_window.display; }
wl_surface* window_surface() { return g_window.surface; }

void window_commit() {
  // Set before the commit, because the compositor answers the initial commit with a configure
  // whose handler clears the flag.
  g_window.configure_pending = true;
  wl_surface_commit(g_window.surface);
}

// Must come before window_commit so the first configure already reflects fullscreen; a null output
// lets the compositor choose.
void window_request_fullscreen() { xdg_toplevel_set_fullscreen(g_window.toplevel, nullptr); }

bool window_configured_size(uint32_t& width, uint32_t& height) {
  // If window_commit was never called this returns at once with the zero defaults. Negative sizes
  // clamp to 0, so a 0 x 0 configure yields 0, 0.
  while (g_window.configure_pending) {
    if (wl_display_dispatch(g_window.display) < 0) return false;
  }
  width = static_cast<uint32_t>(std::max(g_window.configured_width, 0));
  height = static_cast<uint32_t>(std::max(g_window.configured_height, 0));
  return true;
}

bool window_pump() {
  // dispatch_pending handles only events already queued; the blocking dispatch below runs only
  // while a configure is awaited and rendering continues.
  if (wl_display_dispatch_pending(g_window.display) < 0) return false;
  while (g_window.configure_pending && render_running()) {
    if (wl_display_dispatch(g_window.display) < 0) return false;
  }
  return true;
}

// Non-zero once libwayland has recorded a fatal protocol or connection error on the display.
bool window_connection_lost() { return wl_display_get_error(g_window.display) != 0; }
