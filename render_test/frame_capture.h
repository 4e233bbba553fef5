// Reading one rendered frame back for --save-frame and --check.
#pragma once

#include "options.h"
#include "vk_context.h"

// Extra usage of the target images when a frame is read back (transfer source), else 0.
VkImageUsageFlags capture_usage();
// Loads the reference picture of --check before anything is set up; a reference
// that cannot be read ends the process with status 1.
void load_check_reference();
// Right after the targets exist: a host buffer for one frame and a copy command buffer
// per target. Ends the process with status 1 when the target cannot be read back.
void create_frame_capture(const RenderOptions& options);
// The copy commands to submit after frame `frame` on target `index`, or null when
// this frame is not the one captured.
VkCommandBuffer capture_commands(uint32_t frame, uint32_t index);
// After the captured frame's fence has signalled: takes the pixels out of the buffer.
void collect_captured_frame();
// Saves and checks the captured frame; the exit status the run ends with
// (0, 1 when nothing was captured or saved, 3 when the check found differences).
int finish_frame_capture();
void destroy_frame_capture();
