// RGBA pictures of rendered frames: conversion from the target's pixel format,
// PNG files (through libpng) and the comparison of a frame with a reference.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // row by row, 4 bytes per pixel
};

// A reference larger than this on either side is refused before anything is allocated.
inline constexpr uint32_t kMaxPictureSide = 16384;

// Bytes per pixel of a target format the frame can be read back from, 0 for formats it cannot.
uint32_t readback_bytes_per_pixel(uint32_t format);
// Converts tightly packed pixels of `format` to 8-bit RGBA; false for a format without a conversion.
bool picture_from_pixels(uint32_t format, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         Picture& picture);

// Writes through a temporary file renamed over `path`, so a failed write leaves any old file whole.
bool write_png(const std::string& path, const Picture& picture, std::string& error);
bool read_png(const std::string& path, Picture& picture, std::string& error);

struct PictureDifference {
  bool size_differs = false;
  uint64_t differing = 0;  // pixels with a channel difference above the tolerance
  uint32_t first_x = 0, first_y = 0;
  uint32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // box around the differing pixels
  uint32_t largest = 0;                                 // largest channel difference anywhere
};

PictureDifference compare_pictures(const Picture& frame, const Picture& reference, uint32_t tolerance);
