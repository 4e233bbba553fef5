// Command recording, per-frame matrices, the frame loop and the teardown.
#pragma once

#include "options.h"

#include <array>
#include <cstdint>

using Mat4 = std::array<float, 16>;  // column-major: element (row r, column c) at [c * 4 + r]

Mat4 multiply(const Mat4& left, const Mat4& right);
void translate(Mat4& m, float x, float z);
Mat4 projection();
// The five matrices of frame f, in uniform-buffer order.
std::array<Mat4, 5> frame_matrices(uint32_t frame);

// The frame number the scene is drawn at; the program uses the frame itself,
// the screenshot test build holds it at 0 (animation_clock*.cpp).
uint32_t animation_frame(uint32_t frame);

void record_command_buffers(const RenderOptions& options);
void create_sync_objects();
// False when the compositor connection was lost before the last frame.
bool run_frame_loop(const RenderOptions& options);
void destroy_everything(const RenderOptions& options);
