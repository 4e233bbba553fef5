/*
 * Turns read-back frame pixels into 8-bit RGBA pictures, writes and reads them as PNG with
 * libpng's simplified API, and compares a frame with a reference. A table gives, for each
 * supported target format value, its bytes per pixel and a function that converts one pixel.
 * readback_bytes_per_pixel and picture_from_pixels both look formats up there, so a format absent
 * from the table can be neither sized nor converted. compare_pictures takes two Pictures of the
 * same layout, as made by picture_from_pixels or read_png.
 */
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using PixelToRgba = void (*)(const uint8_t* src, uint8_t* rgba);

struct ReadbackFormat {
  uint32_t format;
  uint32_t bytes;
  PixelToRgba convert;
};

// Scales a channel of 0 to max into 0 to 255 with rounding: for 5 bits, 16 gives (4080 + 15) / 31
// = 132 and 31 gives 255.
uint8_t unorm_to_byte(uint32_t value, uint32_t max) { return static_cast<uint8_t>((value * 255 + max / 2) / max); }

// Clamps to 0..1 before scaling, so negative values and anything at or past 1, infinity included,
// land on 0 or 255.
uint8_t float_to_byte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// Decodes an IEEE half float: exponent 0 is subnormal, mantissa times 2^-24; exponent 31 is
// infinity or NaN; otherwise the implicit leading bit is added, so 0x3C00 (exponent 15, mantissa
// 0) gives 1024 * 2^-10 = 1.0.
float half_to_float(uint16_t h) {
  const int exponent = (h >> 10) & 31;
  const int mantissa = h & 1023;
  float value = 0.0f;
  if (exponent == 0)
    value = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    value = mantissa ? NAN : INFINITY;
  else
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  return (h & 0x8000) ? -value : value;
}

template <typename T>
T load(const uint8_t* p) {
  // Copies through memcpy, so a value at any byte offset can be read; the bytes are taken in host
  // order.
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void rgba8(const uint8_t* s, uint8_t* d) { std::memcpy(d, s, 4); }
void bgra8(const uint8_t* s, uint8_t* d) {
  d[0] = s[2];
  d[1] = s[1];
  d[2] = s[0];
  d[3] = s[3];
}
// Red sits in the top 5 bits of the 16-bit word and blue in the bottom 5; alpha is opaque because
// the format has none.
void r5g6b5(const uint8_t* s, uint8_t* d) {
  const auto v = load<uint16_t>(s);
  d[0] = unorm_to_byte(v >> 11, 31);
  d[1] = unorm_to_byte((v >> 5) & 63, 63);
  d[2] = unorm_to_byte(v & 31, 31);
  d[3] = 255;
}
// Red is in the lowest 10 bits and the 2-bit alpha at the top, so alpha 1 becomes (255 + 1) / 3 =
// 85.
void a2b10g10r10(const uint8_t* s, uint8_t* d) {
  const auto v = load<uint32_t>(s);
  d[0] = unorm_to_byte(v & 1023, 1023);
  d[1] = unorm_to_byte((v >> 10) & 1023, 1023);
  d[2] = unorm_to_byte((v >> 20) & 1023, 1023);
  d[3] = unorm_to_byte(v >> 30, 3);
}
void rgba16f(const uint8_t* s, uint8_t* d) {
  for (int c = 0; c < 4; ++c) d[c] = float_to_byte(half_to_float(load<uint16_t>(s + 2 * c)));
}
void rgba32f(const uint8_t* s, uint8_t* d) {
  for (int c = 0; c < 4; ++c) d[c] = float_to_byte(load<float>(s + 4 * c));
}

// sRGB formats keep their encoded bytes: the picture shows what a display would.
constexpr ReadbackFormat kReadbackFormats[] = {
    {4, 2, r5g6b5}, {37, 4, rgba8},       {43, 4, rgba8},   {44, 4, bgra8},
    {50, 4, bgra8}, {64, 4, a2b10g10r10}, {97, 8, rgba16f}, {109, 16, rgba32f},
};

const ReadbackFormat* find_format(uint32_t format) {
  for (const ReadbackFormat& f : kReadbackFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

}  // namespace

uint32_t readback_bytes_per_pixel(uint32_t format) {
  const ReadbackFormat* f = find_format(format);
  return f ? f->bytes : 0;
}

bool picture_from_pixels(uint32_t format, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         Picture& picture) {
  const ReadbackFormat* f = find_format(format);
  const size_t count = size_t{width} * height;
  // Rows must be tightly packed. The count is computed in size_t so width times height cannot wrap
  // in 32 bits; bytes past width * height * bytes are ignored.
  if (!f || pixels.size() < count * f->bytes) return false;
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(count * 4);
  for (size_t i = 0; i < count; ++i) f->convert(pixels.data() + i * f->bytes, picture.rgba.data() + i * 4);
  return true;
}

bool write_png(const std::string& path, const Picture& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  const std::string temporary = path + ".part";
  // Row stride 0 tells libpng the rows follow one another, width * 4 bytes each.
  if (!png_image_write_to_file(&image, temporary.c_str(), 0, picture.rgba.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    // Removes the partial temporary file, leaving any file at path as it was.
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::string("cannot rename ") + temporary + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool read_png(const std::string& path, Picture& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return false;
  }
  // Checked once the header is read and before the pixel buffer is sized from it.
  if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide || image.height > kMaxPictureSide) {
    error = "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) + " is outside 1x1 to " +
            std::to_string(kMaxPictureSide) + "x" + std::to_string(kMaxPictureSide);
    png_image_free(&image);
    return false;
  }
  // Asking for RGBA makes libpng convert any PNG layout, gray or paletted included, to 4 bytes per
  // pixel, which PNG_IMAGE_SIZE then sizes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba = std::move(rgba);
  return true;
}

PictureDifference compare_pictures(const Picture& frame, const Picture& reference, uint32_t tolerance) {
  PictureDifference d;
  // Pictures of different sizes are not compared pixel by pixel; every count stays zero.
  if (frame.width != reference.width || frame.height != reference.height) {
    d.size_differs = true;
    return d;
  }
  for (uint32_t y = 0; y < frame.height; ++y) {
    for (uint32_t x = 0; x < frame.width; ++x) {
      // A pixel's difference is its largest channel difference; the bytes promote to int, so a
      // subtraction may go negative before abs.
      const size_t at = (size_t{y} * frame.width + x) * 4;
      uint32_t worst = 0;
      for (size_t c = 0; c < 4; ++c) {
        worst = std::max<uint32_t>(worst, std::abs(frame.rgba[at + c] - reference.rgba[at + c]));
      }
      // largest covers every pixel, including those within tolerance; only pixels above the
      // tolerance are counted and boxed. With a tolerance of 2, a difference of 2 passes and 3
      // counts.
      d.largest = std::max(d.largest, worst);
      if (worst <= tolerance) continue;
      // Rows are scanned top down, so the first differing pixel also has the smallest y; min_y
      // keeps that value, and max_y is simply the current row.
      if (d.differing++ == 0) {
        d.first_x = d.min_x = d.max_x = x;
        d.first_y = d.min_y = d.max_y = y;
      }
      d.min_x = std::min(d.min_x, x);
      d.max_x = std::max(d.max_x, x);
      d.max_y = y;
    }
  }
  return d;
}
