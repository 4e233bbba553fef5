// Render targets, render pass, pipelines, buffers, texture and descriptor sets.
#pragma once

#include "options.h"
#include "vk_context.h"

#include <array>
#include <cstdint>
#include <span>

inline constexpr VkDeviceSize kBufferSize = 4096;
inline constexpr uint32_t kVertexStride = 36;
inline constexpr uint32_t kVertexCount = 15;
inline constexpr uint32_t kNoMemoryType = 0xFFFFFFFFu;

struct TargetsState {
  VkImage offscreen_image = VK_NULL_HANDLE;
  VkDeviceMemory offscreen_memory = VK_NULL_HANDLE;
  std::array<VkImageView, kMaxTargets> views{};
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkImage depth_image = VK_NULL_HANDLE;
  VkDeviceMemory depth_memory = VK_NULL_HANDLE;
  VkImageView depth_view = VK_NULL_HANDLE;
  std::array<VkFramebuffer, kMaxTargets> framebuffers{};
  VkDescriptorSetLayout uniform_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout texture_layout = VK_NULL_HANDLE;
  VkPipelineLayout simple_layout = VK_NULL_HANDLE;
  VkPipelineLayout textured_layout = VK_NULL_HANDLE;
  VkPipeline blended_pipeline = VK_NULL_HANDLE;
  VkPipeline opaque_pipeline = VK_NULL_HANDLE;
  VkPipeline textured_pipeline = VK_NULL_HANDLE;
  VkBuffer vertex_buffer = VK_NULL_HANDLE;
  VkDeviceMemory vertex_memory = VK_NULL_HANDLE;
  VkBuffer index_buffer = VK_NULL_HANDLE;
  VkDeviceMemory index_memory = VK_NULL_HANDLE;
  std::array<VkBuffer, kMaxTargets> uniform_buffers{};
  std::array<VkDeviceMemory, kMaxTargets> uniform_memory{};
  VkImage texture = VK_NULL_HANDLE;
  VkDeviceMemory texture_memory = VK_NULL_HANDLE;
  VkImageView texture_view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkDescriptorSet texture_set = VK_NULL_HANDLE;
  std::array<std::array<VkDescriptorSet, kMatricesPerTarget>, kMaxTargets> uniform_sets{};
  VkClearColorValue clear_colour{};
  VkImageCompressionFixedRateFlagsEXT fixed_rate = 0;  // pointed to by `compression`
  VkImageCompressionControlEXT compression{};
};

TargetsState& targets_state();

// Pure helpers.
VkClearColorValue clear_colour_for(uint32_t target_format);
uint32_t texture_format_for(uint32_t target_format);
// Lowest memory type allowed by `type_bits` that is also in `host_mask`, or kNoMemoryType.
uint32_t choose_buffer_memory_type(uint32_t type_bits, uint32_t host_mask);
// The 15 vertices packed with the 36-byte stride (uv bytes only on the first three).
std::array<uint8_t, kVertexStride * kVertexCount> packed_vertices();
// Names a shader module when the naming call exists; returns false when naming was skipped.
bool name_shader_module(PFN_vkDebugMarkerSetObjectNameEXT set_name, VkDevice device, VkShaderModule module,
                        const char* name);

// Host-visible coherent buffer of `size` bytes with its memory bound.
VkBuffer create_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkDeviceMemory& memory);
// Maps `size` bytes from offset 0; a failed map ends the process with status 1.
void* map_memory(VkDeviceMemory memory, VkDeviceSize size);

// Offscreen: the one colour image the frames are drawn into.
void create_offscreen_target(const RenderOptions& options);
// Everything from the target views to the descriptor sets, in set-up order.
void create_render_objects(const RenderOptions& options);
void create_and_load_texture(uint32_t format, std::span<const uint8_t> pixels, const RenderOptions& options);
// Teardown of everything above, in the documented order, up to and including the target views.
void destroy_render_objects();
void destroy_offscreen_target();
