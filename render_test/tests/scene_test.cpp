// The fixed scene data: matrices, vertex bytes, clear colours, pictures and shaders.
#include "embedded.h"
#include "frame.h"
#include "targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Compares all 16 elements with an absolute tolerance of 1e-5 and names each failing index, so one
// wrong entry does not hide the others.
void expect_near(const Mat4& got, const Mat4& want) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
}

// Expected values are worked out by hand (cot 30 = 1.7320508, cos 45 = sin 45 =
// 0.7071068, 0.3 sin(90 / 180) = 0.1438277), never with the functions under test.
TEST(Matrices, MultiplyIsLeftTimesRight) {
  const Mat4 a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Matrices are stored column by column, with the translation in elements 12 to 14, so b is the
  // identity with column 3 set to (2, 0, 3, 1).
  const Mat4 b = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 3, 1};  // T(2, 0, 3)
  // a x T adds 2 * column 0 + 3 * column 2 to column 3 of a
  const Mat4 a_times_b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 42, 48, 54, 60};
  // Element 12 worked through: 13 + 2 * 1 + 3 * 9 = 42.
  expect_near(multiply(a, b), a_times_b);
  // b x a: T moves every column's w into x and z
  expect_near(multiply(b, a), {9, 2, 15, 4, 21, 6, 31, 8, 33, 10, 47, 12, 45, 14, 63, 16});
  // translate takes only x and z, and it must give the same result as multiplying on the right by
  // T(2, 0, 3), so it is checked against that product.
  Mat4 t = a;
  translate(t, 2, 3);
  expect_near(t, a_times_b);
}

TEST(Matrices, ProjectionEntries) {
  // The x and y scales are equal (cot 30), so the aspect is square, and the -1 in element 11
  // copies -z into w.
  expect_near(projection(), {1.7320508f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.002002f, -1, 0, 0, -0.1001001f, 0});
}

TEST(Matrices, FrameZeroAndLater) {
  const auto m0 = frame_matrices(0);
  // 45 degrees about +Y, 2 units away; the squares at x = +-0.5, depth offset 0
  expect_near(m0[0], {1.2247449f, 0, 0.7085224f, 0.7071068f, 0, 1.7320508f, 0, 0, 1.2247449f, 0, -0.7085224f,
                      -0.7071068f, 0, 0, 1.9039039f, 2});
  // Frame 0 has no depth offset, so both right squares share one matrix and both left squares
  // share another. 0.8660254 is 1.7320508 * 0.5, the x = +-0.5 shift after projection, and element
  // 15 = 2 is the distance.
  const Mat4 right_at_2 = {1.7320508f, 0, 0,          0,  0,          1.7320508f, 0,          0,
                           0,          0, -1.002002f, -1, 0.8660254f, 0,          1.9039039f, 2};
  const Mat4 left_at_2 = {1.7320508f, 0, 0,          0,  0,           1.7320508f, 0,          0,
                          0,          0, -1.002002f, -1, -0.8660254f, 0,          1.9039039f, 2};
  expect_near(m0[1], right_at_2);
  expect_near(m0[2], right_at_2);
  expect_near(m0[3], left_at_2);
  expect_near(m0[4], left_at_2);

  const auto m90 = frame_matrices(90);
  // 135 degrees; the squares at depth -2 + d and -2 - d with d = 0.1438277
  expect_near(m90[0], {-1.2247449f, 0, 0.7085224f, 0.7071068f, 0, 1.7320508f, 0, 0, 1.2247449f, 0, 0.7085224f,
                       0.7071068f, 0, 0, 1.9039039f, 2});
  // Element 15 is the near square's distance, 2 - 0.1438277 = 1.8561723, and element 14 is
  // 1.002002 * 1.8561723 - 0.1001001 = 1.7597883.
  expect_near(m90[1],
              {1.7320508f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.002002f, -1, 0.8660254f, 0, 1.7597883f, 1.8561723f});
  // For the far square, 2 + 0.1438277 = 2.1438277 and 1.002002 * 2.1438277 - 0.1001001 =
  // 2.0480195.
  expect_near(m90[2],
              {1.7320508f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.002002f, -1, 0.8660254f, 0, 2.0480195f, 2.1438277f});
  expect_near(m90[3],
              {1.7320508f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.002002f, -1, -0.8660254f, 0, 1.7597883f, 1.8561723f});
  expect_near(m90[4],
              {1.7320508f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.002002f, -1, -0.8660254f, 0, 2.0480195f, 2.1438277f});
}

TEST(Scene, VertexBytes) {
  const auto bytes = packed_vertices();
  // Each vertex takes 36 bytes: four position floats, then four colour floats from byte 16
  // (component 4 + k), then two texture bytes at 32 and 33. memcpy reads the float without casting
  // a byte pointer.
  auto f = [&](size_t vertex, size_t component) {
    float v;
    std::memcpy(&v, bytes.data() + vertex * 36 + component * 4, 4);
    return v;
  };
  EXPECT_FLOAT_EQ(f(0, 0), -0.4f);
  EXPECT_FLOAT_EQ(f(2, 1), -0.4f);
  // Component 3 is the position's w.
  EXPECT_FLOAT_EQ(f(2, 3), 1.0f);
  EXPECT_FLOAT_EQ(f(5, 4 + 1), 1.0f);   // vertex 5 is green
  EXPECT_FLOAT_EQ(f(11, 4 + 2), 1.0f);  // vertex 11 is blue
  EXPECT_FLOAT_EQ(f(14, 4 + 0), 1.0f);  // vertex 14 is white
  // Vertex 14 has colour alpha 0.5.
  EXPECT_FLOAT_EQ(f(14, 4 + 3), 0.5f);
  // Only the first three vertices carry texture coordinates, with one byte per axis from 0 to 255.
  const uint8_t uv[3][2] = {{0, 255}, {255, 255}, {127, 0}};
  for (size_t v = 0; v < 3; ++v) {
    EXPECT_EQ(bytes[v * 36 + 32], uv[v][0]);
    EXPECT_EQ(bytes[v * 36 + 33], uv[v][1]);
  }
  // The OR of the two bytes is zero only when both are zero, so every later vertex has zero
  // texture bytes.
  for (size_t v = 3; v < 15; ++v) EXPECT_EQ(bytes[v * 36 + 32] | bytes[v * 36 + 33], 0);
}

TEST(Scene, ClearColourAndTextureFormatFollowTheTarget) {
  // Formats 43 and 50 are the sRGB formats named in the windowed run output. They get each channel
  // squared (for example 0.44 * 0.44 = 0.1936) and the sRGB texture format 43.
  for (uint32_t format : {43u, 50u}) {
    const VkClearColorValue c = clear_colour_for(format);
    EXPECT_NEAR(c.float32[0], 0.1936f, 1e-6);
    EXPECT_NEAR(c.float32[1], 0.0064f, 1e-6);
    EXPECT_NEAR(c.float32[2], 0.1764f, 1e-6);
    EXPECT_EQ(texture_format_for(format), 43u);
  }
  // Every other format, including 4 and 97, keeps the colour as given and gets the UNORM texture
  // format 37.
  for (uint32_t format : {37u, 44u, 4u, 97u}) {
    const VkClearColorValue c = clear_colour_for(format);
    EXPECT_FLOAT_EQ(c.float32[0], 0.44f);
    EXPECT_FLOAT_EQ(c.float32[1], 0.08f);
    EXPECT_FLOAT_EQ(c.float32[2], 0.42f);
    EXPECT_FLOAT_EQ(c.float32[3], 1.0f);
    EXPECT_EQ(texture_format_for(format), 37u);
  }
}

TEST(StoredData, PictureRecords) {
  const PictureView first = stored_picture(false);
  const PictureView second = stored_picture(true);
  for (const PictureView& p : {first, second}) {
    EXPECT_EQ(p.width, 512u);
    EXPECT_EQ(p.height, 512u);
    EXPECT_EQ(p.bytes_per_pixel, 4u);
    // 512 * 512 * 4 = 1048576 pixel bytes, plus one trailing byte that must be zero.
    ASSERT_EQ(p.pixels.size(), 1048577u);
    EXPECT_EQ(p.pixels.back(), 0);
    // Every fourth byte from index 3 is alpha, so both pictures must be fully opaque.
    for (size_t i = 3; i < 1048576; i += 4) ASSERT_EQ(p.pixels[i], 255) << "alpha at " << i;
  }
  // The second record's pixels start 16 bytes past the end of the first record's 1048576 pixel
  // bytes.
  EXPECT_EQ(second.pixels.data() - first.pixels.data(), 1048592);
  // The two pictures must differ somewhere in their pixel bytes.
  EXPECT_NE(std::memcmp(first.pixels.data(), second.pixels.data(), 1048576), 0);
}

TEST(StoredData, ShadersAreSpirv) {
  for (ShaderId id :
       {ShaderId::SimpleVertex, ShaderId::SimpleFragment, ShaderId::TexturedVertex, ShaderId::TexturedFragment}) {
    const auto plain = shader_code(id, false);
    const auto debug = shader_code(id, true);
    // The SPIR-V header is five words, so more than five means at least one instruction follows
    // it.
    ASSERT_GT(plain.size(), 5u);
    // Word 0 must be the SPIR-V magic number, read as a host-order word.
    EXPECT_EQ(plain[0], 0x07230203u);
    EXPECT_EQ(debug[0], 0x07230203u);
    EXPECT_EQ(plain[1], 0x00010000u);  // SPIR-V 1.0 for Vulkan 1.0
    // The debug build of each shader carries extra words, so it must be longer than the plain
    // build.
    EXPECT_GT(debug.size(), plain.size());
  }
}

}  // namespace
