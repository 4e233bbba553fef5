// plinthar: draws a fixed scene with Vulkan, in a Wayland window or offscreen.
#include "device.h"
#include "device_dump.h"
#include "frame.h"
#include "frame_capture.h"
#include "frame_stats.h"
#include "options.h"
#include "pipeline_cache.h"
#include "targets.h"
#include "window.h"

#include <cstdio>

namespace {

// The printout is the product of a run (the device dump above all); one that did
// not reach standard output, a full disk or a closed pipe, is no success.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    log_line(stderr, "Could not write to standard output");
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Progress lines are watched live, also when standard output is a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RenderOptions& options = render_options();
  parse_options(argc, argv, options);
  if (!print_configuration(options)) return 1;
  load_check_reference();

  // Creation order; destroy_everything undoes it in its fixed order.
  create_instance(options);
  create_device(options);
  if (options.info_dump) dump_device_information();
  if (options.display_information) return finish(0);

  create_command_objects();
  create_pipeline_cache(options.load_cache_file);
  if (options.offscreen) {
    create_offscreen_target(options);
  } else {
    window_open();
    create_surface(window_display(), window_surface());
    if (options.fullscreen) window_request_fullscreen();
    window_commit();
    VkExtent2D configured{};
    if (options.fullscreen && !window_configured_size(configured.width, configured.height)) {
      fail(1, "Lost the connection to the Wayland compositor while waiting for the fullscreen size");
    }
    create_swapchain(options, configured);
  }
  // Needs only the targets; a target that cannot be read back stops the run
  // before the pipelines are compiled.
  create_frame_capture(options);
  create_render_objects(options);
  record_command_buffers(options);
  create_sync_objects();
  save_pipeline_cache(options.save_cache_file);

  const bool finished = run_frame_loop(options);
  const int stats_status = report_frame_stats();
  const int capture_status = finish_frame_capture();
  destroy_everything(options);
  if (!finished) return finish(1);
  return finish(stats_status != 0 ? stats_status : capture_status);
}
