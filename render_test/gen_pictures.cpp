// Writes the two stored pictures as back-to-back records: u32 width, height,
// bytes per pixel, 512x512 RGBA pixels, one zero byte, padding to the next
// 16-byte boundary. Usage: gen_pictures <output>
#include "embedded.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kSide = kPictureSide;

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Concentric rings over a diagonal sunset gradient, with a light 8x8 grid.
Rgb sunset(uint32_t x, uint32_t y) {
  const double u = x / double(kSide - 1), v = y / double(kSide - 1);
  Rgb c = mix(Rgb{1.0, 0.78, 0.25}, Rgb{0.15, 0.35, 0.85}, (u + v) / 2);
  const double r = std::hypot(u - 0.5, v - 0.5);
  if (std::fmod(r * 12.0, 1.0) < 0.18) c = mix(c, Rgb{1, 1, 1}, 0.6);
  if (x % 64 < 3 || y % 64 < 3) c = mix(c, Rgb{0.1, 0.1, 0.1}, 0.5);
  return c;
}

// A jigsaw of 4x4 tiles in alternating hues with round knobs across the seams.
Rgb puzzle(uint32_t x, uint32_t y) {
  constexpr uint32_t tile = kSide / 4;
  const uint32_t tx = x / tile, ty = y / tile;
  uint32_t owner = tx + 4 * ty;
  const double fx = (x % tile) / double(tile), fy = (y % tile) / double(tile);
  if (tx + 1 < 4 && std::hypot(fx - 1.0, fy - 0.5) < 0.16 && (tx + ty) % 2 == 0) owner += 1;
  if (ty + 1 < 4 && std::hypot(fx - 0.5, fy - 1.0) < 0.16 && (tx + ty) % 2 == 1) owner += 4;
  static const Rgb palette[] = {{0.9, 0.2, 0.2}, {0.2, 0.7, 0.3}, {0.2, 0.4, 0.9},  {0.95, 0.8, 0.2},
                                {0.6, 0.3, 0.8}, {0.2, 0.8, 0.8}, {0.95, 0.5, 0.1}, {0.85, 0.85, 0.85}};
  Rgb c = palette[(owner * 5 + owner / 4) % 8];
  if (fx < 0.02 || fy < 0.02) c = mix(c, Rgb{0, 0, 0}, 0.7);
  return c;
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint8_t channel(double v) { return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0)); }

void append_picture(std::vector<uint8_t>& out, Rgb (*art)(uint32_t, uint32_t)) {
  const size_t start = out.size();
  append_u32(out, kSide);
  append_u32(out, kSide);
  append_u32(out, 4);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const Rgb c = art(x, y);
      out.insert(out.end(), {channel(c.r), channel(c.g), channel(c.b), 255});
    }
  }
  out.push_back(0);
  out.resize(start + kPictureStride, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output>\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> out;
  append_picture(out, sunset);
  append_picture(out, puzzle);
  out.resize(kPictureStride + kPictureHeaderSize + kPicturePixelBytes);  // the last record ends at its zero byte
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(out.data(), out.size(), 1, f) != 1 || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
