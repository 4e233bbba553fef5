// The fixed scene data: matrices, vertex bytes, clear colours, pictures and shaders.
#include "embedded.h"
#include "frame.h"
#include "targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

void expect_near(const Mat4& got, const Mat4& want) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
}

Mat4 translation(float x, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1}; }

TEST(Matrices, MultiplyIsLeftTimesRight) {
    const Mat4 a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Mat4 b = translation(2, 3);
    // a x T adds 2 * column 0 + 3 * column 2 to column 3 of a
    expect_near(multiply(a, b), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 42, 48, 54, 60});
    Mat4 t = a;
    translate(t, 2, 3);
    expect_near(t, multiply(a, b));
}

TEST(Matrices, ProjectionEntries) {
    const Mat4 p = projection();
    Mat4 want{};
    want[0] = want[5] = 1.7320508f;
    want[10] = -1.002002f;
    want[11] = -1.0f;
    want[14] = -0.1001001f;
    expect_near(p, want);
}

TEST(Matrices, FrameZeroAndLater) {
    const float c = std::cos(45 * 0.017453292f), s = std::sin(45 * 0.017453292f);
    const float k = 1.7320508f, a = -1.002002f, b = -0.1001001f;
    const auto m0 = frame_matrices(0);
    expect_near(m0[0], {k * c, 0, -a * s, s, 0, k, 0, 0, k * s, 0, a * c, -c, 0, 0, -2 * a + b, 2});
    expect_near(m0[1], {k, 0, 0, 0, 0, k, 0, 0, 0, 0, a, -1, 0.5f * k, 0, -2 * a + b, 2});
    expect_near(m0[2], m0[1]);
    expect_near(m0[3], {k, 0, 0, 0, 0, k, 0, 0, 0, 0, a, -1, -0.5f * k, 0, -2 * a + b, 2});
    expect_near(m0[4], m0[3]);

    const auto m90 = frame_matrices(90);
    const float d = static_cast<float>(0.3 * std::sin(0.5));
    expect_near(m90[1], multiply(projection(), translation(0.5f, d - 2)));
    expect_near(m90[2], multiply(projection(), translation(0.5f, -d - 2)));
    expect_near(m90[4], multiply(projection(), translation(-0.5f, -d - 2)));
    const float c135 = std::cos(135 * 0.017453292f);
    EXPECT_NEAR(m90[0][0], k * c135, 1e-5);
}

TEST(Scene, VertexBytes) {
    const auto bytes = packed_vertices();
    auto f = [&](size_t vertex, size_t component) {
        float v;
        std::memcpy(&v, bytes.data() + vertex * 36 + component * 4, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(f(0, 0), -0.4f);
    EXPECT_FLOAT_EQ(f(2, 1), -0.4f);
    EXPECT_FLOAT_EQ(f(2, 3), 1.0f);
    EXPECT_FLOAT_EQ(f(5, 4 + 1), 1.0f);    // vertex 5 is green
    EXPECT_FLOAT_EQ(f(11, 4 + 2), 1.0f);   // vertex 11 is blue
    EXPECT_FLOAT_EQ(f(14, 4 + 0), 1.0f);   // vertex 14 is white
    EXPECT_FLOAT_EQ(f(14, 4 + 3), 0.5f);
    const uint8_t uv[3][2] = {{0, 255}, {255, 255}, {127, 0}};
    for (size_t v = 0; v < 3; ++v) {
        EXPECT_EQ(bytes[v * 36 + 32], uv[v][0]);
        EXPECT_EQ(bytes[v * 36 + 33], uv[v][1]);
    }
    for (size_t v = 3; v < 15; ++v) EXPECT_EQ(bytes[v * 36 + 32] | bytes[v * 36 + 33], 0);
}

TEST(Scene, ClearColourAndTextureFormatFollowTheTarget) {
    for (uint32_t format : {43u, 50u}) {
        const VkClearColorValue c = clear_colour_for(format);
        EXPECT_NEAR(c.float32[0], 0.1936f, 1e-6);
        EXPECT_NEAR(c.float32[1], 0.0064f, 1e-6);
        EXPECT_NEAR(c.float32[2], 0.1764f, 1e-6);
        EXPECT_EQ(texture_format_for(format), 43u);
    }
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
        ASSERT_EQ(p.pixels.size(), 1048577u);
        EXPECT_EQ(p.pixels.back(), 0);
        for (size_t i = 3; i < 1048576; i += 4) ASSERT_EQ(p.pixels[i], 255) << "alpha at " << i;
    }
    EXPECT_EQ(second.pixels.data() - first.pixels.data(), 1048592);
    EXPECT_NE(std::memcmp(first.pixels.data(), second.pixels.data(), 1048576), 0);
}

TEST(StoredData, ShadersAreSpirv) {
    for (ShaderId id : {ShaderId::SimpleVertex, ShaderId::SimpleFragment, ShaderId::TexturedVertex,
                        ShaderId::TexturedFragment}) {
        const auto plain = shader_code(id, false);
        const auto debug = shader_code(id, true);
        ASSERT_GT(plain.size(), 5u);
        EXPECT_EQ(plain[0], 0x07230203u);
        EXPECT_EQ(debug[0], 0x07230203u);
        EXPECT_EQ(plain[1], 0x00010000u);  // SPIR-V 1.0 for Vulkan 1.0
        EXPECT_GT(debug.size(), plain.size());
    }
}

}  // namespace
