/*
 * Builds and tears down the Vulkan objects the test scene draws with: views over the colour
 * targets, a shared depth image, one render pass with a framebuffer per target, three graphics
 * pipelines, vertex, index and uniform buffers, a sampled texture and the descriptor sets that
 * connect uniforms and texture to the pipelines. All handles live in the file-level TargetsState
 * g_targets, which create_render_objects fills in dependency order and destroy_render_objects
 * releases; targets_state() exposes it to other code. The colour images come from vulkan_state():
 * create_offscreen_target validates format, sample count and size against the device and stores
 * one image there, so it runs before create_render_objects, and destroy_offscreen_target runs
 * after destroy_render_objects. Buffers use host-visible memory filled by map, copy and unmap,
 * while the texture is loaded through a staging buffer and a submitted upload command buffer.
 */
#include "targets.h"

#include "device.h"
#include "embedded.h"
#include "frame_capture.h"
#include "pipeline_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Single shared state for every function in this file; handles stay here between creation and
// destruction, and pointers into it (the compression record) stay valid after the creating call
// returns.
TargetsState g_targets;

// Depth format of the render pass attachment, the depth image and its view; all three must agree.
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Byte size of one uniform slice, enough for one 4x4 float matrix (16 floats of 4 bytes);
// descriptor j of a target views bytes 64*j to 64*j+63 of that target's uniform buffer.
constexpr VkDeviceSize kUniformRange = 64;
// Indices of the first triangle, copied into the index buffer by create_buffers.
constexpr uint32_t kTriangleIndices[] = {0, 1, 2};

// Source form of one vertex; packed_vertices lays it out as 16 bytes position, 16 bytes colour and
// 2 uv bytes, matching the pipeline's attribute offsets 0, 16 and 32.
struct Vertex {
  float position[4];
  float colour[4];
  uint8_t uv[2];
  bool has_uv;
};

// The first three entries are the textured triangle with uv set; the remaining twelve carry
// half-alpha colours and no uv and form four small triangles. All positions have z = 0, so the
// depth test compares equal depths between draws.
constexpr Vertex kVertices[kVertexCount] = {
    {{-0.4f, 0.4f, 0, 1}, {1, 1, 1, 1}, {0, 255}, true}, {{0.4f, 0.4f, 0, 1}, {1, 1, 1, 1}, {255, 255}, true},
    {{0, -0.4f, 0, 1}, {1, 1, 1, 1}, {127, 0}, true},    {{-0.1f, 0.1f, 0, 1}, {1, 0, 0, 0.5f}, {}, false},
    {{0.1f, 0.1f, 0, 1}, {1, 0, 0, 0.5f}, {}, false},    {{0.1f, -0.1f, 0, 1}, {0, 1, 0, 0.5f}, {}, false},
    {{-0.1f, 0.1f, 0, 1}, {1, 0, 0, 0.5f}, {}, false},   {{0.1f, -0.1f, 0, 1}, {0, 1, 0, 0.5f}, {}, false},
    {{-0.1f, -0.1f, 0, 1}, {0, 1, 0, 0.5f}, {}, false},  {{-0.1f, 0.1f, 0, 1}, {1, 0, 0, 0.5f}, {}, false},
    {{0.1f, 0.1f, 0, 1}, {0, 1, 0, 0.5f}, {}, false},    {{0.1f, -0.1f, 0, 1}, {0, 0, 1, 0.5f}, {}, false},
    {{-0.1f, 0.1f, 0, 1}, {1, 0, 0, 0.5f}, {}, false},   {{0.1f, -0.1f, 0, 1}, {0, 0, 1, 0.5f}, {}, false},
    {{-0.1f, -0.1f, 0, 1}, {1, 1, 1, 0.5f}, {}, false},
};

// Pairs a shader with the name given to its module through the debug marker extension.
struct ShaderEntry {
  ShaderId id;
  const char* debug_name;
};
// Order matters: create_pipelines takes entries 0 and 1 as the simple vertex/fragment pair and
// entries 2 and 3 as the textured pair.
constexpr ShaderEntry kShaders[] = {
    {ShaderId::SimpleVertex, "simpleVertexShaderModule"},
    {ShaderId::SimpleFragment, "simpleFragmentShaderModule"},
    {ShaderId::TexturedVertex, "texturedVertexShaderModule"},
    {ShaderId::TexturedFragment, "texturedFragmentShaderModule"},
};

// Short accessor for the device held in the shared Vulkan state.
VkDevice device() { return vulkan_state().device; }

// The fixed-rate compression record chained into images when lossy compression is on.
const void* compression_chain(const RenderOptions& options) {
  // Returns null so no compression struct is chained when lossy compression is off.
  if (!options.lossy_compression) return nullptr;
  // The rate flags are copied into g_targets because the record points at them, and a local would
  // be gone once this function returns; each call rewrites the same record.
  g_targets.fixed_rate = options.lossy_fixed_rate;
  g_targets.compression.sType = VK_STRUCTURE_TYPE_IMAGE_COMPRESSION_CONTROL_EXT;
  g_targets.compression.flags = VK_IMAGE_COMPRESSION_FIXED_RATE_EXPLICIT_EXT;
  g_targets.compression.compressionControlPlaneCount = 1;
  g_targets.compression.pFixedRateFlags = &g_targets.fixed_rate;
  return &g_targets.compression;
}

// Index of the lowest set bit, e.g. 0b0110 gives 1; callers pass a nonzero mask, which
// require_memory_types and choose_buffer_memory_type ensure.
uint32_t lowest_bit(uint32_t bits) { return static_cast<uint32_t>(__builtin_ctz(bits)); }

// Only allocates memory of the given type with the size from the requirements; binding is left to
// the caller, and a failed allocation ends the program through fail.
VkDeviceMemory allocate_and_bind(VkMemoryRequirements req, uint32_t type_index) {
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = req.size;
  info.memoryTypeIndex = type_index;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (vkAllocateMemory(device(), &info, nullptr, &memory) != VK_SUCCESS) {
    fail(1, "Could not allocate %llu bytes of memory type %u", static_cast<unsigned long long>(req.size), type_index);
  }
  return memory;
}

// A resource that allows no memory type at all cannot be backed: the process aborts.
void require_memory_types(const VkMemoryRequirements& req, const char* resource) {
  // With a zero mask there is no type to pick and lowest_bit would have no bit to find, so this
  // check comes before any choice of type.
  if (req.memoryTypeBits != 0) return;
  log_line(stderr, "%s reports no usable memory type", resource);
  std::abort();
}

// Buffers need memory the host can map, so the type is limited by the host-visible mask before the
// lowest remaining bit is chosen; the buffer is bound at offset 0 of its own allocation.
VkDeviceMemory allocate_buffer_memory(VkBuffer buffer) {
  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(device(), buffer, &req);
  require_memory_types(req, "Buffer");
  const uint32_t type = choose_buffer_memory_type(req.memoryTypeBits, vulkan_state().host_visible_mask);
  if (type == kNoMemoryType) fail(1, "No host-visible coherent memory type for buffer");
  VkDeviceMemory memory = allocate_and_bind(req, type);
  vkBindBufferMemory(device(), buffer, memory, 0);
  return memory;
}

// Images are never mapped, so the lowest allowed type is taken with no host-visibility check; the
// image is bound at offset 0.
VkDeviceMemory allocate_image_memory(VkImage image) {
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(device(), image, &req);
  require_memory_types(req, "Image");
  VkDeviceMemory memory = allocate_and_bind(req, lowest_bit(req.memoryTypeBits));
  vkBindImageMemory(device(), image, memory, 0);
  return memory;
}

}  // namespace

// Creates an exclusively owned buffer and returns its freshly allocated, bound memory through the
// reference argument; the caller frees both.
VkBuffer create_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkDeviceMemory& memory) {
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(device(), &info, nullptr, &buffer);
  memory = allocate_buffer_memory(buffer);
  return buffer;
}

// Maps `size` bytes from offset 0 of the allocation; any failure ends the program, so callers can
// use the pointer without checks.
void* map_memory(VkDeviceMemory memory, VkDeviceSize size) {
  void* mapped = nullptr;
  const VkResult result = vkMapMemory(device(), memory, 0, size, 0, &mapped);
  // Nothing may be written through a pointer the driver did not hand out.
  if (result != VK_SUCCESS || !mapped) fail(1, "vkMapMemory failed with VkResult(%d)", static_cast<int>(result));
  return mapped;
}

namespace {

// Maps the whole allocation, copies `size` bytes to its start and unmaps; no flush is done, which
// relies on the buffer memory type being host-coherent as chosen by allocate_buffer_memory.
void write_memory(VkDeviceMemory memory, const void* data, size_t size) {
  std::memcpy(map_memory(memory, VK_WHOLE_SIZE), data, size);
  vkUnmapMemory(device(), memory);
}

// Two-dimensional view of mip 0 and layer 0 only, with an explicit identity swizzle; `format` is
// the numeric VkFormat value, as used elsewhere in this file.
VkImageView create_view(VkImage image, uint32_t format, VkImageAspectFlags aspect) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = static_cast<VkFormat>(format);
  info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
  info.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  vkCreateImageView(device(), &info, nullptr, &view);
  return view;
}

// Common description for every image here: 2D, one mip and one layer, optimal tiling, exclusive,
// starting in UNDEFINED layout; pNext stays null so callers can chain compression control.
VkImageCreateInfo image_info(uint32_t format, VkExtent2D extent, uint32_t samples, VkImageUsageFlags usage) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = static_cast<VkFormat>(format);
  info.extent = {extent.width, extent.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = static_cast<VkSampleCountFlagBits>(samples);
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  return info;
}

// Sized exactly for create_descriptor_sets: kMatricesPerTarget uniform descriptors per target plus
// one image sampler, and as many sets. For example 2 targets with 3 matrices each gives 6 uniform
// descriptors and 7 sets. The free bit is required because destroy_render_objects returns sets one
// by one with vkFreeDescriptorSets.
void create_descriptor_pool(uint32_t targets) {
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kMatricesPerTarget * targets},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
  };
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = kMatricesPerTarget * targets + 1;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  vkCreateDescriptorPool(device(), &info, nullptr, &g_targets.descriptor_pool);
}

// One subpass with colour at attachment 0 and depth at attachment 1; create_framebuffers supplies
// views in that order.
void create_render_pass(uint32_t format, uint32_t samples) {
  VkAttachmentDescription attachments[2]{};
  attachments[0].format = static_cast<VkFormat>(format);
  attachments[0].samples = static_cast<VkSampleCountFlagBits>(samples);
  attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The colour image must already be in COLOR_ATTACHMENT_OPTIMAL when the pass begins, since this
  // initial layout is assumed, not transitioned from UNDEFINED; the clear then overwrites its
  // contents.
  attachments[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachments[1].format = kDepthFormat;
  attachments[1].samples = static_cast<VkSampleCountFlagBits>(samples);
  // Depth is cleared at each pass start and discarded at the end, so starting from UNDEFINED loses
  // nothing.
  attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour;
  subpass.pDepthStencilAttachment = &depth;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 2;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  vkCreateRenderPass(device(), &info, nullptr, &g_targets.render_pass);
}

// One depth image is shared by all framebuffers, with the same sample count as the colour
// attachment as the render pass requires.
void create_depth(VkExtent2D extent, uint32_t samples) {
  const VkImageCreateInfo info = image_info(kDepthFormat, extent, samples, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  vkCreateImage(device(), &info, nullptr, &g_targets.depth_image);
  g_targets.depth_memory = allocate_image_memory(g_targets.depth_image);
  g_targets.depth_view = create_view(g_targets.depth_image, kDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT);
}

// Framebuffer i pairs target view i with the shared depth view; views[] must already be filled,
// which create_render_objects does first.
void create_framebuffers(uint32_t targets, VkExtent2D extent) {
  for (uint32_t i = 0; i < targets; ++i) {
    const VkImageView attachments[] = {g_targets.views[i], g_targets.depth_view};
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = g_targets.render_pass;
    info.attachmentCount = 2;
    info.pAttachments = attachments;
    info.width = extent.width;
    info.height = extent.height;
    info.layers = 1;
    vkCreateFramebuffer(device(), &info, nullptr, &g_targets.framebuffers[i]);
  }
}

// Layout with a single descriptor at binding 0 visible to one shader stage.
VkDescriptorSetLayout create_set_layout(VkDescriptorType type, VkShaderStageFlags stage) {
  const VkDescriptorSetLayoutBinding binding{0, type, 1, stage, nullptr};
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = 1;
  info.pBindings = &binding;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(device(), &info, nullptr, &layout);
  return layout;
}

VkPipelineLayout create_pipeline_layout(std::span<const VkDescriptorSetLayout> sets) {
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = static_cast<uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  VkPipelineLayout layout = VK_NULL_HANDLE;
  vkCreatePipelineLayout(device(), &info, nullptr, &layout);
  return layout;
}

// Set 0 is the uniform buffer read by the vertex stage; the textured layout adds set 1, the
// sampler read by the fragment stage. Both pipeline layouts reuse the same set 0 layout, so a
// uniform set can be bound for either pipeline.
void create_layouts() {
  g_targets.uniform_layout = create_set_layout(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT);
  g_targets.texture_layout = create_set_layout(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT);
  const VkDescriptorSetLayout simple[] = {g_targets.uniform_layout};
  const VkDescriptorSetLayout textured[] = {g_targets.uniform_layout, g_targets.texture_layout};
  g_targets.simple_layout = create_pipeline_layout(simple);
  g_targets.textured_layout = create_pipeline_layout(textured);
}

VkShaderModule create_shader_module(const ShaderEntry& entry, bool debug_shaders) {
  // codeSize is in bytes while the span holds 32-bit words, hence size_bytes().
  const std::span<const uint32_t> code = shader_code(entry.id, debug_shaders);
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = code.size_bytes();
  info.pCode = code.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(device(), &info, nullptr, &module);
  return module;
}

// Builds one graphics pipeline for the shared render pass; callers vary only the shaders, layout,
// blending and colour write mask, and everything else is fixed here.
VkPipeline create_pipeline(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout, bool blended,
                           uint32_t samples, VkColorComponentFlags write_mask) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";

  // Attribute locations 0, 1 and 2 read position, colour and uv at offsets 0, 16 and 32, the
  // layout written by packed_vertices. R8G8_UNORM turns a uv byte of 255 into 1.0 and 127 into
  // about 0.498.
  const VkVertexInputBindingDescription binding{0, kVertexStride, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attributes[] = {
      {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
      {2, 0, VK_FORMAT_R8G8_UNORM, 32},
  };
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &binding;
  vertex_input.vertexAttributeDescriptionCount = 3;
  vertex_input.pVertexAttributeDescriptions = attributes;

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Viewport and scissor are dynamic, so only their counts are given here; the command buffer has
  // to set both before drawing.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // No culling, so the winding of the scene's triangles does not matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;

  // All sample bits are set so no sample is masked out at any of the supported sample counts.
  const VkSampleMask sample_mask = 0xFFFFFFFFu;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(samples);
  multisample.pSampleMask = &sample_mask;

  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = VK_TRUE;
  // LESS_OR_EQUAL lets a later draw at the same depth pass, which matters because every vertex
  // lies at z = 0.
  depth.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;

  VkPipelineColorBlendAttachmentState attachment{};
  attachment.blendEnable = blended ? VK_TRUE : VK_FALSE;
  // Standard source-over blending applied to alpha as well: drawing alpha 0.5 over a cleared 1.0
  // stores 0.5*0.5 + 1.0*0.5 = 0.75 where alpha is written.
  attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  attachment.colorBlendOp = VK_BLEND_OP_ADD;
  attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  attachment.colorWriteMask = write_mask;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;

  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  info.renderPass = g_targets.render_pass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Creation goes through the pipeline cache held in the Vulkan state, so pipelines already in the
  // cache can be reused.
  vkCreateGraphicsPipelines(device(), vulkan_state().pipeline_cache, 1, &info, nullptr, &pipeline);
  return pipeline;
}

void create_pipelines(const RenderOptions& options) {
  VkShaderModule modules[4]{};
  bool naming_reported = false;
  // Four modules, one per kShaders entry. A failed naming means the extension entry point is
  // absent, so the message is logged once rather than per module.
  for (size_t i = 0; i < 4; ++i) {
    modules[i] = create_shader_module(kShaders[i], options.debug_shaders);
    if (!name_shader_module(vulkan_state().set_object_name, device(), modules[i], kShaders[i].debug_name) &&
        !naming_reported) {
      log_line(stderr, "VK_EXT_debug_marker not available, shader modules are left unnamed");
      naming_reported = true;
    }
  }
  // The swapchain is opaque (composite alpha OPAQUE) but the compositor keeps
  // the alpha byte it is handed: windowed, the scene's alpha (0.5 in the vertex
  // colours) is not written and the cleared 1.0 stays. Offscreen keeps RGBA.
  constexpr VkColorComponentFlags rgb = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  const VkColorComponentFlags mask = options.offscreen ? rgb | VK_COLOR_COMPONENT_A_BIT : rgb;
  // Blended and opaque pipelines share shaders and layout and differ only in blendEnable.
  g_targets.blended_pipeline =
      create_pipeline(modules[0], modules[1], g_targets.simple_layout, true, options.samples, mask);
  g_targets.opaque_pipeline =
      create_pipeline(modules[0], modules[1], g_targets.simple_layout, false, options.samples, mask);
  g_targets.textured_pipeline =
      create_pipeline(modules[2], modules[3], g_targets.textured_layout, false, options.samples, mask);
  // The modules are no longer needed once the pipelines exist, so they are destroyed here.
  for (VkShaderModule module : modules) vkDestroyShaderModule(device(), module, nullptr);
}

// Every buffer gets kBufferSize bytes. Vertices and indices are written once here, while the
// per-target uniform buffers are left for the matrices written elsewhere.
void create_buffers(uint32_t targets) {
  g_targets.vertex_buffer = create_buffer(kBufferSize, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, g_targets.vertex_memory);
  for (uint32_t i = 0; i < targets; ++i) {
    g_targets.uniform_buffers[i] =
        create_buffer(kBufferSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, g_targets.uniform_memory[i]);
  }
  g_targets.index_buffer = create_buffer(kBufferSize, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, g_targets.index_memory);
  const auto vertices = packed_vertices();
  write_memory(g_targets.vertex_memory, vertices.data(), vertices.size());
  write_memory(g_targets.index_memory, kTriangleIndices, sizeof kTriangleIndices);
}

// compareOp has no effect because compareEnable stays false from zero initialisation; REPEAT
// addressing wraps uv values outside 0 to 1.
void create_sampler() {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  info.minLod = 0.0f;
  info.maxLod = 16.0f;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  vkCreateSampler(device(), &info, nullptr, &g_targets.sampler);
}

// Allocates one set from the shared pool; the pool's sizes in create_descriptor_pool bound how
// many calls can succeed.
VkDescriptorSet allocate_set(VkDescriptorSetLayout layout) {
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = g_targets.descriptor_pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkAllocateDescriptorSets(device(), &info, &set);
  return set;
}

// Needs the sampler and texture view to exist already, because writes[0] reads them.
void create_descriptor_sets(uint32_t targets) {
  g_targets.texture_set = allocate_set(g_targets.texture_layout);
  for (uint32_t i = 0; i < targets; ++i) {
    for (auto& set : g_targets.uniform_sets[i]) set = allocate_set(g_targets.uniform_layout);
  }
  // The arrays are sized for the largest target count, so `targets` must not exceed kMaxTargets;
  // buffers[] stays alive until vkUpdateDescriptorSets because the writes point into it.
  constexpr size_t kMaxWrites = kMaxTargets * kMatricesPerTarget + 1;
  std::array<VkWriteDescriptorSet, kMaxWrites> writes{};
  std::array<VkDescriptorBufferInfo, kMaxWrites> buffers{};
  const VkDescriptorImageInfo image{g_targets.sampler, g_targets.texture_view,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  writes[0].dstSet = g_targets.texture_set;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[0].pImageInfo = &image;
  // n counts the writes: one image write plus one per matrix per target, e.g. 1 + 2*3 = 7 for 2
  // targets of 3 matrices.
  uint32_t n = 1;
  for (uint32_t i = 0; i < targets; ++i) {
    for (uint32_t j = 0; j < kMatricesPerTarget; ++j, ++n) {
      // Set j of target i sees the 64-byte slice at offset 64*j of that target's uniform buffer,
      // e.g. j = 2 reads bytes 128 to 191.
      buffers[n] = {g_targets.uniform_buffers[i], kUniformRange * j, kUniformRange};
      writes[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[n].dstSet = g_targets.uniform_sets[i][j];
      writes[n].descriptorCount = 1;
      writes[n].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      writes[n].pBufferInfo = &buffers[n];
    }
  }
  vkUpdateDescriptorSets(device(), n, writes.data(), 0, nullptr);
}

// Records, but does not submit, the upload into the shared upload command buffer;
// create_and_load_texture submits it and waits.
void record_texture_upload(VkBuffer staging, VkImage image) {
  const VkCommandBuffer cmd = vulkan_state().upload_commands;
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cmd, &begin);
  VkBufferMemoryBarrier buffer_barrier{};
  buffer_barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  // Makes the host's staging writes visible to the transfer read, and in the same barrier moves
  // the image from UNDEFINED (contents discarded) to TRANSFER_DST for the copy.
  buffer_barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  buffer_barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  buffer_barrier.srcQueueFamilyIndex = buffer_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  buffer_barrier.buffer = staging;
  buffer_barrier.size = VK_WHOLE_SIZE;
  VkImageMemoryBarrier image_barrier{};
  image_barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  image_barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  image_barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  image_barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  image_barrier.srcQueueFamilyIndex = image_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  image_barrier.image = image;
  image_barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1,
                       &buffer_barrier, 1, &image_barrier);
  VkBufferImageCopy copy{};
  // Rows are tightly packed: one row is kPictureSide texels and the buffer holds exactly one
  // square picture, copied into mip 0.
  copy.bufferRowLength = kPictureSide;
  copy.bufferImageHeight = kPictureSide;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {kPictureSide, kPictureSide, 1};
  vkCmdCopyBufferToImage(cmd, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Second transition to SHADER_READ_ONLY, the layout named in the texture's descriptor, ordered
  // before fragment-shader sampling.
  image_barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  image_barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  image_barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  image_barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &image_barrier);
  vkEndCommandBuffer(cmd);
}

}  // namespace

// Gives other code access to the handles created here, such as pipelines, framebuffers and
// descriptor sets.
TargetsState& targets_state() { return g_targets; }

// For sRGB targets each component is squared, e.g. r 0.44 becomes 0.1936, because the attachment
// encodes written linear values to sRGB; the stored colour then lands roughly where the unorm case
// stores 0.44 directly.
VkClearColorValue clear_colour_for(uint32_t target_format) {
  constexpr float r = 0.44f, g = 0.08f, b = 0.42f;
  if (target_format == kFormatRgba8Srgb || target_format == kFormatBgra8Srgb) {
    return {{r * r, g * g, b * b, 1.0f}};
  }
  return {{r, g, b, 1.0f}};
}

uint32_t texture_format_for(uint32_t target_format) {
  // An sRGB target gets an sRGB texture, so sampling decodes to linear and the attachment's
  // encoding restores the stored bytes; every other target uses unorm.
  const bool srgb = target_format == kFormatRgba8Srgb || target_format == kFormatBgra8Srgb;
  return srgb ? kFormatRgba8Srgb : kFormatRgba8Unorm;
}

// Keeps only types allowed by both masks and takes the lowest. For example, type bits 0b1010 with
// host mask 0b1100 leave 0b1000 and give type 3; an empty intersection returns kNoMemoryType.
uint32_t choose_buffer_memory_type(uint32_t type_bits, uint32_t host_mask) {
  const uint32_t allowed = type_bits & host_mask;
  return allowed ? lowest_bit(allowed) : kNoMemoryType;
}

// Each vertex starts at i * kVertexStride in a zeroed array, so vertices without uv keep 0,0 in
// their uv bytes.
std::array<uint8_t, kVertexStride * kVertexCount> packed_vertices() {
  std::array<uint8_t, kVertexStride * kVertexCount> bytes{};
  for (uint32_t i = 0; i < kVertexCount; ++i) {
    uint8_t* v = bytes.data() + i * kVertexStride;
    std::memcpy(v, kVertices[i].position, 16);
    std::memcpy(v + 16, kVertices[i].colour, 16);
    if (kVertices[i].has_uv) std::memcpy(v + 32, kVertices[i].uv, 2);
  }
  return bytes;
}

// Returns false only when the extension entry point is null; the handle is passed as a 64-bit
// integer as the debug marker structure requires.
bool name_shader_module(PFN_vkDebugMarkerSetObjectNameEXT set_name, VkDevice dev, VkShaderModule module,
                        const char* name) {
  if (!set_name) return false;
  VkDebugMarkerObjectNameInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_MARKER_OBJECT_NAME_INFO_EXT;
  info.objectType = VK_DEBUG_REPORT_OBJECT_TYPE_SHADER_MODULE_EXT;
  info.object = reinterpret_cast<uint64_t>(module);
  info.pObjectName = name;
  set_name(dev, &info);
  return true;
}

// Sets a single target so that create_render_objects builds one view and one framebuffer over it;
// format, sample count and size are checked before anything is created.
void create_offscreen_target(const RenderOptions& options) {
  VulkanState& vk = vulkan_state();
  vk.target_format = options.format;
  vk.target_extent = {options.width, options.height};
  vk.target_count = 1;
  // A format given by number may be one the device cannot draw into (a depth or
  // compressed format); rendering into it would be undefined. A number past the
  // core formats names none this device set-up enables, so the driver is not asked.
  VkFormatProperties format_props{};
  // format_props stays zeroed for numbers past the last core format, so the colour-attachment
  // check below fails for them without a driver call.
  if (options.format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK) {
    vkGetPhysicalDeviceFormatProperties(vk.physical_device, static_cast<VkFormat>(options.format), &format_props);
  }
  if ((format_props.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) == 0) {
    fail(1, "Format %u (0x%02X) '%s' cannot be rendered to by the device", options.format, options.format,
         format_name(options.format));
  }
  // Colour and depth share the sample count; a count the device cannot render would be undefined.
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(vk.physical_device, &props);
  const VkSampleCountFlags usable =
      props.limits.framebufferColorSampleCounts & props.limits.framebufferDepthSampleCounts;
  // options.samples is one count bit, e.g. 4, tested against the counts both colour and depth
  // support, such as 1|2|4|8.
  if ((usable & options.samples) == 0) fail(1, "Sample count %u is not supported by the device", options.samples);
  // An empty or oversized image and framebuffer would be undefined as well.
  const uint32_t max_width = std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth);
  const uint32_t max_height = std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferHeight);
  if (options.width == 0 || options.height == 0 || options.width > max_width || options.height > max_height) {
    fail(1, "Size %ux%u is not supported by the device (1x1 to %ux%u)", options.width, options.height, max_width,
         max_height);
  }
  // The image is also given whatever usage capture_usage() returns, so it can be read back after
  // rendering.
  VkImageCreateInfo info = image_info(options.format, vk.target_extent, options.samples,
                                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | capture_usage());
  info.pNext = compression_chain(options);
  const VkResult result = vkCreateImage(device(), &info, nullptr, &g_targets.offscreen_image);
  if (result != VK_SUCCESS) {
    fail(1, "%s:%d, %s failed with VkResult(%d)", __func__, __LINE__, "vkCreateImage", static_cast<int>(result));
  }
  g_targets.offscreen_memory = allocate_image_memory(g_targets.offscreen_image);
  // Stored as target image 0 so that create_render_objects treats it like any other target.
  vk.target_images[0] = g_targets.offscreen_image;
}

// The texture is single-sample and uses the same compression chain as the target when lossy
// compression is on.
void create_and_load_texture(uint32_t format, std::span<const uint8_t> pixels, const RenderOptions& options) {
  VkImageCreateInfo info =
      image_info(format, {kPictureSide, kPictureSide}, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
  info.pNext = compression_chain(options);
  const VkResult result = vkCreateImage(device(), &info, nullptr, &g_targets.texture);
  if (result != VK_SUCCESS) {
    fail(1, "%s:%d, %s failed with VkResult(%d)", __func__, __LINE__, "vkCreateImage", static_cast<int>(result));
  }
  g_targets.texture_memory = allocate_image_memory(g_targets.texture);

  VkDeviceMemory staging_memory = VK_NULL_HANDLE;
  // The staging buffer has exactly the pixel byte count; its host-visible memory receives the
  // pixels before the copy is recorded.
  VkBuffer staging = create_buffer(pixels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging_memory);
  write_memory(staging_memory, pixels.data(), pixels.size());
  record_texture_upload(staging, g_targets.texture);

  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &vulkan_state().upload_commands;
  vkQueueSubmit(vulkan_state().queue, 1, &submit, vulkan_state().upload_fence);
  // Waiting for the queue to go idle guarantees the copy has finished reading the staging buffer
  // before it is freed below.
  vkQueueWaitIdle(vulkan_state().queue);

  g_targets.texture_view = create_view(g_targets.texture, format, VK_IMAGE_ASPECT_COLOR_BIT);
  vkFreeMemory(device(), staging_memory, nullptr);
  vkDestroyBuffer(device(), staging, nullptr);
}

// Order carries the dependencies: views before framebuffers, render pass before framebuffers and
// pipelines, layouts before pipelines, pool, texture and sampler before descriptor sets. The
// target images, count, format and extent in vulkan_state() must already be set.
void create_render_objects(const RenderOptions& options) {
  const VulkanState& vk = vulkan_state();
  for (uint32_t i = 0; i < vk.target_count; ++i) {
    g_targets.views[i] = create_view(vk.target_images[i], vk.target_format, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  create_descriptor_pool(vk.target_count);
  create_render_pass(vk.target_format, options.samples);
  create_depth(vk.target_extent, options.samples);
  create_framebuffers(vk.target_count, vk.target_extent);
  create_layouts();
  create_pipelines(options);
  create_buffers(vk.target_count);
  g_targets.clear_colour = clear_colour_for(vk.target_format);
  create_and_load_texture(texture_format_for(vk.target_format), stored_picture(options.alternate_texture).pixels,
                          options);
  create_sampler();
  create_descriptor_sets(vk.target_count);
}

// Releases what create_render_objects made, using the current target_count, so that count must not
// change between the two calls. The sets are returned to the pool individually, which the pool's
// free flag permits.
void destroy_render_objects() {
  const VkDevice dev = device();
  const uint32_t targets = vulkan_state().target_count;
  vkFreeDescriptorSets(dev, g_targets.descriptor_pool, 1, &g_targets.texture_set);
  for (uint32_t i = 0; i < targets; ++i) {
    vkFreeDescriptorSets(dev, g_targets.descriptor_pool, kMatricesPerTarget, g_targets.uniform_sets[i].data());
  }
  vkDestroySampler(dev, g_targets.sampler, nullptr);
  vkDestroyImageView(dev, g_targets.texture_view, nullptr);
  vkDestroyImage(dev, g_targets.texture, nullptr);
  vkFreeMemory(dev, g_targets.texture_memory, nullptr);
  vkFreeMemory(dev, g_targets.index_memory, nullptr);
  vkDestroyBuffer(dev, g_targets.index_buffer, nullptr);
  vkFreeMemory(dev, g_targets.vertex_memory, nullptr);
  vkDestroyBuffer(dev, g_targets.vertex_buffer, nullptr);
  for (uint32_t i = 0; i < targets; ++i) {
    vkFreeMemory(dev, g_targets.uniform_memory[i], nullptr);
    vkDestroyBuffer(dev, g_targets.uniform_buffers[i], nullptr);
  }
  vkDestroyPipeline(dev, g_targets.opaque_pipeline, nullptr);
  vkDestroyPipeline(dev, g_targets.blended_pipeline, nullptr);
  vkDestroyPipeline(dev, g_targets.textured_pipeline, nullptr);
  vkDestroyPipelineLayout(dev, g_targets.textured_layout, nullptr);
  vkDestroyPipelineLayout(dev, g_targets.simple_layout, nullptr);
  vkDestroyDescriptorSetLayout(dev, g_targets.uniform_layout, nullptr);
  vkDestroyDescriptorSetLayout(dev, g_targets.texture_layout, nullptr);
  for (uint32_t i = 0; i < targets; ++i) vkDestroyFramebuffer(dev, g_targets.framebuffers[i], nullptr);
  vkDestroyImage(dev, g_targets.depth_image, nullptr);
  vkDestroyImageView(dev, g_targets.depth_view, nullptr);
  vkFreeMemory(dev, g_targets.depth_memory, nullptr);
  vkDestroyRenderPass(dev, g_targets.render_pass, nullptr);
  for (uint32_t i = 0; i < targets; ++i) vkDestroyImageView(dev, g_targets.views[i], nullptr);
}

// The view over this image is destroyed in destroy_render_objects, so that call comes first.
void destroy_offscreen_target() {
  vkDestroyImage(device(), g_targets.offscreen_image, nullptr);
  vkFreeMemory(device(), g_targets.offscreen_memory, nullptr);
}
