// Surface, memory and extension choices made before any Vulkan object exists.
#include "device.h"
#include "targets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fills only the image count and extent fields; every other field stays zero.
VkSurfaceCapabilitiesKHR caps(uint32_t min_count, uint32_t max_count, VkExtent2D min, VkExtent2D max,
                              VkExtent2D current) {
  VkSurfaceCapabilitiesKHR c{};
  c.minImageCount = min_count;
  c.maxImageCount = max_count;
  c.minImageExtent = min;
  c.maxImageExtent = max;
  c.currentExtent = current;
  return c;
}
// In Vulkan, a currentExtent of 0xFFFFFFFF means the swapchain sets the surface size, so the
// extent can be chosen.
constexpr VkExtent2D kFree{0xFFFFFFFFu, 0xFFFFFFFFu};

TEST(SurfaceChoice, ImageCount) {
  struct Case {
    uint32_t min, max, expected;
  };
  // The expected counts follow one rule: three images, raised to minImageCount, lowered to
  // maxImageCount when that is nonzero (0 means no limit), and at most eight, so a minimum of 12
  // still gives 8.
  const Case cases[] = {{1, 2, 2}, {1, 1, 1}, {2, 0, 3}, {4, 0, 4}, {2, 3, 3}, {5, 16, 5}, {12, 0, 8}, {1, 64, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(choose_image_count(caps(c.min, c.max, {}, {}, {})), c.expected) << c.min << " " << c.max;
  }
}

TEST(SurfaceChoice, Extent) {
  RenderOptions o;
  struct Case {
    uint32_t width, height;
    bool fullscreen;
    VkExtent2D configured;
    VkExtent2D current;
    uint32_t ew, eh;
    bool configurable, ignored;
  };
  const Case cases[] = {
      {512, 512, false, {}, kFree, 512, 512, true, false},
      {100, 300, false, {}, kFree, 4096, 300, true, false},            // below the minimum gives the maximum
      {8000, 300, false, {}, kFree, 4096, 300, true, false},           // above the maximum gives the maximum
      {512, 512, true, {1920, 1080}, kFree, 1920, 1080, true, false},  // fullscreen takes the configured size
      {512, 512, true, {8000, 100}, kFree, 4096, 200, true, false},    // ... within the surface's limits
      {640, 480, true, {}, kFree, 640, 480, true, false},             // none configured: the window size, not 4096x2048
      {512, 512, false, {1920, 1080}, kFree, 512, 512, true, false},  // windowed ignores the proposal
      {512, 512, true, {1920, 1080}, {800, 600}, 800, 600, false, false},  // a fixed size wins
      {512, 512, false, {}, {800, 600}, 800, 600, false, false},
      {640, 512, false, {}, {800, 600}, 800, 600, false, true},
      {512, 100, false, {}, {0xFFFFFFFFu, 600}, 512, 2048, true, false},
  };
  for (const Case& c : cases) {
    o.width = c.width;
    o.height = c.height;
    o.fullscreen = c.fullscreen;
    // The surface allows 200x200 up to 4096x2048; a side outside that range gives the maximum, not
    // the nearer bound, as the 100-wide and 100-high cases show.
    const ExtentChoice got = choose_extent(caps(2, 0, {200, 200}, {4096, 2048}, c.current), o, c.configured);
    EXPECT_EQ(got.extent.width, c.ew) << c.width << "x" << c.height;
    EXPECT_EQ(got.extent.height, c.eh) << c.width << "x" << c.height;
    EXPECT_EQ(got.configurable, c.configurable);
    // options_ignored is expected only when the surface fixes its size and a size other than
    // 512x512 was asked for.
    EXPECT_EQ(got.options_ignored, c.ignored);
  }
}

TEST(SurfaceChoice, Format) {
  const std::vector<VkSurfaceFormatKHR> formats = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                                   {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  // The result is an index into the offered list; 0 takes the first entry, and a format that is
  // not offered, or an empty list, gives nullopt.
  EXPECT_EQ(choose_surface_format(formats, 0), 0u);
  EXPECT_EQ(choose_surface_format(formats, 44), 1u);
  EXPECT_EQ(choose_surface_format(formats, 37), std::nullopt);
  EXPECT_EQ(choose_surface_format({}, 0), std::nullopt);
}

TEST(SurfaceChoice, PresentMode) {
  using M = VkPresentModeKHR;
  const M immediate = VK_PRESENT_MODE_IMMEDIATE_KHR, mailbox = VK_PRESENT_MODE_MAILBOX_KHR,
          fifo = VK_PRESENT_MODE_FIFO_KHR, relaxed = VK_PRESENT_MODE_FIFO_RELAXED_KHR,
          shared = VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR;
  struct Case {
    std::vector<M> modes;
    uint32_t requested;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {{immediate, fifo, mailbox}, 2, 1},
      {{immediate, fifo, mailbox}, 3, 2},  // relaxed not offered: mailbox beats fifo
      {{fifo, immediate}, 3, 0},
      {{immediate}, 1, 0},
      {{relaxed, fifo}, 3, 0},
      {{shared, relaxed}, 2, std::nullopt},
      {{}, 2, std::nullopt},
  };
  // Requested values are present-mode numbers; when the exact mode is missing, the cases fall back
  // to mailbox, then fifo, then immediate, and with fifo requested, relaxed alone is not accepted.
  for (const Case& c : cases) EXPECT_EQ(choose_present_mode(c.modes, c.requested), c.expected) << c.requested;
  EXPECT_STREQ(present_mode_name(3), "VK_PRESENT_MODE_FIFO_RELAXED_KHR");
  EXPECT_STREQ(present_mode_name(1000111001), "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR");
  // An unknown mode gives an empty string, not null, so EXPECT_STREQ can compare it.
  EXPECT_STREQ(present_mode_name(7), "");
}

TEST(MemoryChoice, HostVisibleMaskAndBufferType) {
  VkPhysicalDeviceMemoryProperties props{};
  props.memoryTypeCount = 4;
  props.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  props.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  props.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  props.memoryTypes[3].propertyFlags =
      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // memoryTypes has more entries than memoryTypeCount; only the first four may be read.
  props.memoryTypes[5].propertyFlags = 0xFF;  // beyond the count: ignored
  const uint32_t mask = host_visible_coherent_mask(props);
  // Only types 2 and 3 are both host visible and coherent, which gives bits 2 and 3.
  EXPECT_EQ(mask, 0b1100u);
  EXPECT_EQ(choose_buffer_memory_type(0b1111, mask), 2u);
  // 0b1011 leaves out type 2, so the lowest type allowed by both masks is 3.
  EXPECT_EQ(choose_buffer_memory_type(0b1011, mask), 3u);
  EXPECT_EQ(choose_buffer_memory_type(0b0011, mask), kNoMemoryType);
  EXPECT_EQ(choose_buffer_memory_type(0b1111, 0), kNoMemoryType);
}

TEST(DeviceExtensions, DebugMarkerOnlyWhenListed) {
  RenderOptions windowed;
  RenderOptions offscreen;
  offscreen.offscreen = true;
  RenderOptions lossy;
  lossy.offscreen = true;
  lossy.lossy_compression = true;
  using Names = std::vector<std::string>;
  auto names = [](const RenderOptions& o, bool marker, bool swapchain_compression) {
    Names out;
    for (const char* n : device_extension_names(o, marker, swapchain_compression)) out.emplace_back(n);
    return out;
  };
  // The swapchain extension appears only for windowed runs; the debug marker follows its flag;
  // compression control follows lossy_compression, and its swapchain form needs both lossy and the
  // flag.
  EXPECT_EQ(names(windowed, true, false), (Names{"VK_KHR_swapchain", "VK_EXT_debug_marker"}));
  EXPECT_EQ(names(windowed, false, true), (Names{"VK_KHR_swapchain"}));
  EXPECT_EQ(names(offscreen, false, false), Names{});
  EXPECT_EQ(names(lossy, true, true), (Names{"VK_EXT_debug_marker", "VK_EXT_image_compression_control",
                                             "VK_EXT_image_compression_control_swapchain"}));
  EXPECT_EQ(names(lossy, false, false), (Names{"VK_EXT_image_compression_control"}));

  std::vector<VkExtensionProperties> listed(2);
  std::strcpy(listed[0].extensionName, "VK_KHR_swapchain");
  std::strcpy(listed[1].extensionName, "VK_EXT_debug_marker");
  EXPECT_TRUE(extension_listed(listed, "VK_EXT_debug_marker"));
  // Names are compared whole: a prefix of a listed name does not count.
  EXPECT_FALSE(extension_listed(listed, "VK_EXT_debug_mark"));
}

// Test double for the naming call: records what it was given.
struct NamingCall {
  VkDevice device;
  VkDebugMarkerObjectNameInfoEXT info;
  std::string name;
};
// A plain function pointer cannot carry state, so the recording double appends to this global;
// each test that uses it clears it first.
std::vector<NamingCall> g_naming_calls;
VKAPI_ATTR VkResult VKAPI_CALL record_naming(VkDevice device, const VkDebugMarkerObjectNameInfoEXT* info) {
  g_naming_calls.push_back({device, *info, info->pObjectName});
  return VK_SUCCESS;
}

TEST(ShaderNaming, NamesThroughTheCallOrSkips) {
  g_naming_calls.clear();
  // Made-up handle values: they are only passed on to the naming call.
  const auto device = reinterpret_cast<VkDevice>(0x1234);
  const auto module = reinterpret_cast<VkShaderModule>(0x5678);
  EXPECT_TRUE(name_shader_module(record_naming, device, module, "simpleVertexShaderModule"));
  ASSERT_EQ(g_naming_calls.size(), 1u);
  EXPECT_EQ(g_naming_calls[0].device, device);
  EXPECT_EQ(g_naming_calls[0].info.sType, VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_NAME_INFO_EXT);
  EXPECT_EQ(g_naming_calls[0].info.objectType, VK_DEBUG_REPORT_OBJECT_TYPE_SHADER_MODULE_EXT);
  // The module handle reaches the call as the 64-bit object field.
  EXPECT_EQ(g_naming_calls[0].info.object, 0x5678u);
  EXPECT_EQ(g_naming_calls[0].name, "simpleVertexShaderModule");
  // With no naming call, nothing is recorded and the result is false.
  EXPECT_FALSE(name_shader_module(nullptr, device, module, "simpleVertexShaderModule"));
  EXPECT_EQ(g_naming_calls.size(), 1u);
}

}  // namespace
