// The CSI live view: a web page, served over the web layer, that shows per
// station a scrolling amplitude heatmap, the latest amplitude and phase and
// the live counters of the statistics module. csi_capture --serve and
// csi_view both use it.
//
// Data path: the thread that receives records calls vorn_live_view_offer()
// for each; it copies a record only into an empty per-station slot and never
// waits. The view thread empties the slots at its own pace (a few dozen
// times a second), decodes what it finds and pushes compact frames to the
// browsers; a slow browser loses frames, never records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct vorn_live_view_config {
  std::string program = "csi_view";  // prefix of the lines printed at start
  std::string listen;                // "[ADDR:]PORT"
  unsigned frames_per_second = 25;   // per station, 1..100
};

// True when `listen` is a valid "[ADDR:]PORT".
bool vorn_live_view_listen_valid(const char* listen);
// Starts the server and the view thread. 0; -1 bad configuration or already
// running; -2 the address cannot be bound.
int32_t vorn_live_view_start(const vorn_live_view_config& config);
bool vorn_live_view_running();
// Called on the receiving thread for every framed record; a no-op while the
// view is not running. Only one thread may offer records.
void vorn_live_view_offer(const uint8_t* record, uint32_t length);
// Publishes the final counters, lets the browsers receive them and stops.
// 0, or -1 when not running.
int32_t vorn_live_view_stop();

// For a program whose whole run is one scope: serves while it lives (when
// `listen` is not empty) and stops when it ends, whatever path leaves it.
struct vorn_live_view_scope {
  bool ok = true;  // false: the view could not start (already reported)
  vorn_live_view_scope(const char* program, const std::string& listen);
  ~vorn_live_view_scope();
  vorn_live_view_scope(const vorn_live_view_scope&) = delete;
  vorn_live_view_scope& operator=(const vorn_live_view_scope&) = delete;
};
