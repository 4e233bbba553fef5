// Wayland xdg-shell toplevel window of plinthar.
#pragma once

#include <cstdint>

struct wl_display;
struct wl_surface;

// Connects, binds the globals and creates the toplevel; every failure prints
// its message and ends the process with status 1.
void window_open();
// The connection and surface the Vulkan surface is created on.
wl_display* window_display();
wl_surface* window_surface();
// Sets the configure-pending flag and commits the surface.
void window_commit();
// Fullscreen: asks for the fullscreen state (before the commit).
void window_request_fullscreen();
// Waits for the first configure and gives the size it proposed (0 x 0 when the
// compositor leaves the size to the client). Returns false on a connection error.
bool window_configured_size(uint32_t& width, uint32_t& height);
// Dispatches queued events and, while the first configure is awaited, blocks
// on the connection. Returns false when this frame must be skipped.
bool window_pump();
// True once the connection is broken for good (no further events can arrive).
bool window_connection_lost();
