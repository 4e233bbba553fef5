// Data built into the program at build time: SPIR-V modules and the two pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class ShaderId { SimpleVertex, SimpleFragment, TexturedVertex, TexturedFragment };

std::span<const uint32_t> shader_code(ShaderId id, bool with_debug_info);

inline constexpr uint32_t kPictureSide = 512;
inline constexpr size_t kPictureHeaderSize = 12;
inline constexpr size_t kPicturePixelBytes = size_t{kPictureSide} * kPictureSide * 4 + 1;  // with the zero byte
inline constexpr size_t kPictureStride = 1048592;

// The picture record: width, height and bytes per pixel, then the pixels.
struct PictureView {
  uint32_t width;
  uint32_t height;
  uint32_t bytes_per_pixel;
  std::span<const uint8_t> pixels;  // kPicturePixelBytes, terminating zero included
};

PictureView stored_picture(bool alternate);
