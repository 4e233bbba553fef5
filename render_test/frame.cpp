/*
 * Records one command buffer per render target and drives the frame loop and the teardown. Each
 * command buffer clears its target, draws a textured triangle, then two opaque and two blended
 * squares, reading their matrices from that target's uniform buffer. The buffers are recorded once
 * and replayed each frame, so only the uniform memory changes between frames. g_frame holds the
 * per-target command buffers and fences, indexed by target, plus two semaphores that only the
 * windowed path uses. create_sync_objects and record_command_buffers must run before
 * run_frame_loop, and destroy_everything comes last. Matrices are column-major 4x4 arrays built by
 * multiply, translate and projection.
 */
#include "frame.h"

#include "device.h"
#include "frame_capture.h"
#include "frame_stats.h"
#include "pipeline_cache.h"
#include "targets.h"
#include "window.h"

#include <cmath>
#include <cstring>

namespace {

// Only the first target_count entries of each array are used; entry i of both arrays belongs to
// target i.
struct FrameModule {
  std::array<VkCommandBuffer, kMaxTargets> command_buffers{};
  std::array<VkFence, kMaxTargets> fences{};
  VkSemaphore image_available = VK_NULL_HANDLE;
  VkSemaphore render_finished = VK_NULL_HANDLE;
};
FrameModule g_frame;

// A progress line is logged at frames 0, 50, 100 and so on.
constexpr uint32_t kProgressInterval = 50;
constexpr float kDegreesToRadians = 0.017453292f;

// Column-major identity: the ones sit at indices 0, 5, 10 and 15.
Mat4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// A rotation about the y axis, stored by column. At 90 degrees c is 0 and s is 1, so column 0 is
// (0, 0, -1) and the x axis turns onto -z.
Mat4 rotation_y(float degrees) {
  const float a = degrees * kDegreesToRadians;
  const float c = std::cos(a), s = std::sin(a);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

// Gives projection * T(x, 0, z), so a square is moved first and projected after.
Mat4 translated_projection(float x, float z) {
  Mat4 m = identity();
  translate(m, x, z);
  return multiply(projection(), m);
}

// Because this runs only once per target, anything that must change per frame has to come through
// the uniform buffer, not through these commands.
void record_one(uint32_t i, const RenderOptions& options) {
  const VulkanState& vk = vulkan_state();
  const TargetsState& t = targets_state();
  const VkCommandBuffer cmd = g_frame.command_buffers[i];
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cmd, &begin);

  // One rectangle covering the whole target serves as the scissor and, below, as the render area.
  const VkRect2D scissor{{0, 0}, vk.target_extent};
  const VkViewport viewport{0, 0, float(vk.target_extent.width), float(vk.target_extent.height), 0.0f, 1.0f};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  vkCmdSetViewport(cmd, 0, 1, &viewport);

  // Orders the host's write of target i's uniform buffer before the vertex shader reads it.
  VkBufferMemoryBarrier uniform_barrier{};
  uniform_barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  uniform_barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  uniform_barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
  uniform_barrier.srcQueueFamilyIndex = uniform_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  uniform_barrier.buffer = t.uniform_buffers[i];
  uniform_barrier.size = kBufferSize;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 0, nullptr, 1,
                       &uniform_barrier, 0, nullptr);

  // An UNDEFINED old layout lets the earlier contents be dropped, which is harmless because the
  // render pass clears the target.
  VkImageMemoryBarrier target_barrier{};
  target_barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  target_barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT;
  target_barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  target_barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  target_barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  target_barrier.srcQueueFamilyIndex = target_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  target_barrier.image = vk.target_images[i];
  target_barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &target_barrier);

  VkClearValue clears[2]{};
  clears[0].color = t.clear_colour;
  // Depth is cleared to 1.0, the far end, and stencil to 255.
  clears[1].depthStencil = {1.0f, 255};
  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = t.render_pass;
  pass.framebuffer = t.framebuffers[i];
  pass.renderArea = scissor;
  pass.clearValueCount = 2;
  pass.pClearValues = clears;
  vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);

  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(cmd, 0, 1, &t.vertex_buffer, &offset);

  // Set 0 is target i's uniform set 0, which holds the rotating matrix; set 1 is the texture,
  // shared by all targets.
  const VkDescriptorSet textured_sets[] = {t.uniform_sets[i][0], t.texture_set};
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, t.textured_pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, t.textured_layout, 0, 2, textured_sets, 0, nullptr);
  vkCmdBindIndexBuffer(cmd, t.index_buffer, 0, VK_INDEX_TYPE_UINT32);
  // Three indices make one triangle.
  vkCmdDrawIndexed(cmd, 3, 1, 0, 0, 0);

  struct SquareDraw {
    uint32_t set;
    uint32_t first_vertex;
  };
  // Binds the pipeline once, then draws two 6-vertex squares, each with its own uniform set.
  auto draw_squares = [&](VkPipeline pipeline, SquareDraw a, SquareDraw b) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    for (const SquareDraw d : {a, b}) {
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, t.simple_layout, 0, 1, &t.uniform_sets[i][d.set], 0,
                              nullptr);
      vkCmdDraw(cmd, 6, 1, d.first_vertex, 0);
    }
  };
  // The opaque squares are drawn before the blended ones, so blending has the opaque results
  // beneath it.
  draw_squares(t.opaque_pipeline, {1, 9}, {2, 3});
  draw_squares(t.blended_pipeline, {3, 9}, {4, 3});
  vkCmdEndRenderPass(cmd);

  // The same barrier, reused in the other direction: vertex-shader reads finish before the host
  // may write the buffer again.
  uniform_barrier.srcAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
  uniform_barrier.dstAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                       &uniform_barrier, 0, nullptr);
  // Offscreen targets stay in COLOR_ATTACHMENT_OPTIMAL, and windowed ones move to PRESENT_SRC_KHR.
  // create_frame_capture's copy commands expect exactly the layout left here.
  if (!options.offscreen) {
    target_barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    target_barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    target_barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    target_barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &target_barrier);
  }
  vkEndCommandBuffer(cmd);
}

void write_uniforms(uint32_t index, uint32_t frame) {
  // animation_frame may hold the scene at a fixed frame. The five matrices take 5 * 16 * 4 = 320
  // bytes.
  const std::array<Mat4, 5> matrices = frame_matrices(animation_frame(frame));
  const VkDeviceMemory memory = targets_state().uniform_memory[index];
  std::memcpy(map_memory(memory, kBufferSize), matrices.data(), sizeof matrices);
  vkUnmapMemory(vulkan_state().device, memory);
}

// `capture` (or null) runs after the frame's commands in the same submission,
// before the image is presented.
void submit(uint32_t index, bool windowed, VkCommandBuffer capture) {
  // Only colour output waits for the acquired image, so vertex work can start earlier.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  const VkCommandBuffer commands[] = {g_frame.command_buffers[index], capture};
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  // With no capture, only the frame's own buffer is submitted and commands[1] is ignored.
  info.commandBufferCount = capture ? 2 : 1;
  info.pCommandBuffers = commands;
  // Offscreen runs have no swapchain, so no semaphores are waited on or signalled.
  if (windowed) {
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &g_frame.image_available;
    info.pWaitDstStageMask = &wait_stage;
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &g_frame.render_finished;
  }
  vkQueueSubmit(vulkan_state().queue, 1, &info, g_frame.fences[index]);
}

// Picks this frame's target; false when nothing is rendered this frame.
bool next_target(bool windowed, uint32_t& index) {
  // Offscreen always renders into target 0.
  index = 0;
  if (!windowed) return true;
  if (!window_pump()) return false;
  if (!render_running()) return false;
  return acquire_image(g_frame.image_available, index);
}

}  // namespace

// result(r, c) is the sum over k of left(r, k) * right(k, c), using the [c * 4 + r] layout for all
// three matrices.
Mat4 multiply(const Mat4& left, const Mat4& right) {
  Mat4 result{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += left[k * 4 + r] * right[c * 4 + k];
      result[c * 4 + r] = sum;
    }
  }
  return result;
}

// Right-multiplies m by a translation of (x, 0, z), so column 3 gains x * column 0 + z * column 2.
// On the identity with x = 0.5 and z = -2, m[12] becomes 0.5 and m[14] becomes -2.
void translate(Mat4& m, float x, float z) {
  for (int r = 0; r < 4; ++r) m[12 + r] += x * m[r] + z * m[8 + r];
}

// A perspective matrix: p[11] = -1 makes w equal -z. A point at z = -2 gets w = 2 and clip z =
// -1.002002 * -2 - 0.1001001 = 1.9039, which is 0.952 after the divide by w.
Mat4 projection() {
  Mat4 p{};
  p[0] = p[5] = 1.7320508f;
  p[10] = -1.002002f;
  p[11] = -1.0f;        // column 2, row 3
  p[14] = -0.1001001f;  // column 3, row 2
  return p;
}

std::array<Mat4, 5> frame_matrices(uint32_t frame) {
  std::array<Mat4, 5> out;
  // The triangle sits 2 units in front and turns one degree per frame, starting at 45 degrees on
  // frame 0.
  Mat4 model = identity();
  translate(model, 0, -2);
  out[0] = multiply(projection(), multiply(model, rotation_y(float(frame) + 45.0f)));
  // The double division avoids integer truncation. d swings between -0.3 and 0.3 and is 0 on frame
  // 0, so all four squares start at z = -2. The squares at each x move in opposite depth
  // directions.
  const auto d = static_cast<float>(0.3 * std::sin(frame / 180.0));
  out[1] = translated_projection(0.5f, d - 2);
  out[2] = translated_projection(0.5f, -d - 2);
  out[3] = translated_projection(-0.5f, d - 2);
  out[4] = translated_projection(-0.5f, -d - 2);
  return out;
}

void record_command_buffers(const RenderOptions& options) {
  // All target_count primary buffers are allocated in one call and then recorded one by one.
  const uint32_t targets = vulkan_state().target_count;
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = vulkan_state().command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = targets;
  vkAllocateCommandBuffers(vulkan_state().device, &alloc, g_frame.command_buffers.data());
  for (uint32_t i = 0; i < targets; ++i) record_one(i, options);
}

void create_sync_objects() {
  const VkDevice dev = vulkan_state().device;
  VkFenceCreateInfo fence{};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Created signalled, so the first wait on each target's fence in run_frame_loop returns at once.
  fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (uint32_t i = 0; i < vulkan_state().target_count; ++i) vkCreateFence(dev, &fence, nullptr, &g_frame.fences[i]);
  VkSemaphoreCreateInfo semaphore{};
  semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  vkCreateSemaphore(dev, &semaphore, nullptr, &g_frame.image_available);
  vkCreateSemaphore(dev, &semaphore, nullptr, &g_frame.render_finished);
}

bool run_frame_loop(const RenderOptions& options) {
  const bool windowed = !options.offscreen;
  const VkDevice dev = vulkan_state().device;
  const bool stats = frame_stats_wanted(bring_up_options());
  if (stats) stats_loop_start();
  // Every pass counts toward frame_count, even one that renders nothing.
  for (uint32_t f = 0; f < options.frame_count; ++f) {
    // Once the window is closed, or the connection is gone for good, nothing can be shown any more.
    // A closed window is the user's choice; a lost compositor leaves the run unfinished.
    if (windowed && !render_running()) break;
    if (windowed && window_connection_lost()) {
      log_line(stderr, "Lost the connection to the Wayland compositor, stopping at frame %u", f);
      if (stats) stats_loop_end();
      return false;
    }
    uint32_t index = 0;
    const bool rendered = next_target(windowed, index);
    if (rendered) {
      // Waits until the earlier submission on this target is done before its uniform buffer and
      // command buffer are reused.
      vkWaitForFences(dev, 1, &g_frame.fences[index], VK_TRUE, UINT64_MAX);
      write_uniforms(index, f);
      // The reset comes after the wait and before the submit, which signals the fence again.
      vkResetFences(dev, 1, &g_frame.fences[index]);
      const VkCommandBuffer capture = capture_commands(f, index);
      submit(index, windowed, capture);
      // Presentation waits on render_finished, which the submit signals.
      if (windowed) present_image(g_frame.render_finished, index);
      if (capture) {
        // The captured pixels may be read from mapped memory only after the GPU has finished the
        // copy.
        vkWaitForFences(dev, 1, &g_frame.fences[index], VK_TRUE, UINT64_MAX);
        collect_captured_frame();
      }
    }
    if (stats) stats_frame_done(rendered);
    if (!options.quiet && f % kProgressInterval == 0) log_line(stdout, "frame: %u complete", f);
  }
  if (stats) stats_loop_end();
  return true;
}

// The whole teardown in one place. The order is fixed: every object goes before
// the objects it was made from or refers to, so none is destroyed while in use.
void destroy_everything(const RenderOptions& options) {
  VulkanState& vk = vulkan_state();
  const VkDevice dev = vk.device;
  // Waits until the device is idle, so that no object below is still in use by the GPU when it is
  // destroyed.
  vkDeviceWaitIdle(dev);
  vkDestroySemaphore(dev, g_frame.image_available, nullptr);
  vkDestroySemaphore(dev, g_frame.render_finished, nullptr);
  for (uint32_t i = 0; i < vk.target_count; ++i) vkDestroyFence(dev, g_frame.fences[i], nullptr);
  // The command buffers are freed while their pool still exists; the pool goes further down.
  vkFreeCommandBuffers(dev, vk.command_pool, vk.target_count, g_frame.command_buffers.data());
  destroy_frame_capture();
  destroy_render_objects();
  if (options.offscreen)
    destroy_offscreen_target();
  else
    destroy_swapchain_and_surface();
  vkDestroyPipelineCache(dev, vk.pipeline_cache, nullptr);
  vkFreeCommandBuffers(dev, vk.command_pool, 1, &vk.upload_commands);
  vkDestroyFence(dev, vk.upload_fence, nullptr);
  vkDestroyCommandPool(dev, vk.command_pool, nullptr);
  vkDestroyDescriptorPool(dev, targets_state().descriptor_pool, nullptr);
  // The device and instance go last, because everything above was made from them.
  destroy_device_and_instance();
}
