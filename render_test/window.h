// Wayland xdg-shell toplevel window of plinthar.
#pragma once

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
// Dispatches queued events and, while the first configure is awaited, blocks
// on the connection. Returns false when this frame must be skipped.
bool window_pump();
// True once the connection is broken for good (no further events can arrive).
bool window_connection_lost();
