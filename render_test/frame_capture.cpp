/*
 * Reads back one chosen frame so it can be saved as a PNG or compared with a reference picture.
 * Set-up creates a host-mapped buffer the size of one frame and records, for each target, a
 * command buffer that copies the target into it. Each frame, the loop asks capture_commands for
 * work and submits it together with the frame. After the fence, collect_captured_frame turns the
 * bytes into a Picture, and finish_frame_capture saves and compares it and returns the exit
 * status. All state lives in g_capture. The order of calls is load_check_reference,
 * create_frame_capture once the targets exist, the loop, finish_frame_capture, then
 * destroy_frame_capture.
 */
#include "frame_capture.h"

#include "device.h"
#include "picture.h"
#include "targets.h"

#include <array>
#include <span>
#include <string>

namespace {

// The exit status when the comparison finds differences.
inline constexpr int kCheckFailedStatus = 3;

struct CaptureModule {
  // Set only after set-up succeeded; destroy_frame_capture and finish_frame_capture test it before
  // touching anything.
  bool wanted = false;
  bool collected = false;
  uint32_t frame = 0;  // the frame number captured, fixed at set-up
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  const uint8_t* mapped = nullptr;
  VkDeviceSize size = 0;
  std::array<VkCommandBuffer, kMaxTargets> commands{};
  Picture frame_picture;
  Picture reference;
};
CaptureModule g_capture;

// Builds a barrier for the single mip level and layer of a colour image.
VkImageMemoryBarrier target_barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                                    VkAccessFlags dst) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return b;
}

// Copies target i into the buffer, leaving the target in the layout the frame left it in.
void record_copy(VkCommandBuffer cmd, VkImage image, VkImageLayout frame_layout) {
  const VulkanState& vk = vulkan_state();
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cmd, &begin);
  // The source access is the render pass's colour write that this copy must come after.
  const VkImageMemoryBarrier to_copy =
      target_barrier(image, frame_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT);
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &to_copy);
  // Zero row length and height mean tightly packed rows, so the copy fills exactly bytes per pixel
  // * width * height, which is g_capture.size.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {vk.target_extent.width, vk.target_extent.height, 1};
  vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_capture.buffer, 1, &copy);
  // Puts the image back in the frame's layout so presentation still finds PRESENT_SRC_KHR.
  const VkImageMemoryBarrier back = target_barrier(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame_layout,
                                                   VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT);
  // Makes the transfer's write visible to host reads, which happen after the fence has signalled.
  VkBufferMemoryBarrier to_host{};
  to_host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  to_host.srcQueueFamilyIndex = to_host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_host.buffer = g_capture.buffer;
  to_host.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 1, &to_host, 1,
                       &back);
  vkEndCommandBuffer(cmd);
}

// When the sizes differ, only the two sizes are reported, because a pixel count would be
// meaningless.
void report_difference(const PictureDifference& d, const Picture& frame, const char* reference, uint32_t tolerance) {
  if (d.size_differs) {
    log_line(stderr, "Check failed: frame %u is %ux%u, reference %s is %ux%u", g_capture.frame, frame.width,
             frame.height, reference, g_capture.reference.width, g_capture.reference.height);
    return;
  }
  // The pixel total is computed in 64 bits; a 512x512 frame gives 262144.
  log_line(stderr,
           "Check failed: frame %u differs from %s in %llu of %llu pixels (tolerance %u, largest difference %u), "
           "first at (%u, %u), all within (%u, %u)-(%u, %u)",
           g_capture.frame, reference, static_cast<unsigned long long>(d.differing),
           static_cast<unsigned long long>(uint64_t{frame.width} * frame.height), tolerance, d.largest, d.first_x,
           d.first_y, d.min_x, d.min_y, d.max_x, d.max_y);
}

}  // namespace

VkImageUsageFlags capture_usage() {
  // The images need transfer-source usage only when a frame will be copied out of them.
  return frame_capture_wanted(bring_up_options()) ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0;
}

void load_check_reference() {
  const BringUpOptions& b = bring_up_options();
  // Without a check file there is nothing to load. Reading happens before set-up so a bad file
  // fails early.
  if (!b.check_file) return;
  std::string error;
  if (!read_png(b.check_file, g_capture.reference, error)) {
    fail(1, "Cannot read the reference picture %s: %s", b.check_file, error.c_str());
  }
}

void create_frame_capture(const RenderOptions& options) {
  const BringUpOptions& b = bring_up_options();
  if (!frame_capture_wanted(b)) return;
  const VulkanState& vk = vulkan_state();
  const uint32_t bytes = readback_bytes_per_pixel(vk.target_format);
  // readback_bytes_per_pixel returns 0 for a format that picture_from_pixels cannot convert.
  if (bytes == 0) {
    fail(1, "Frames of format %u (0x%02X) '%s' cannot be saved or checked", vk.target_format, vk.target_format,
         format_name(vk.target_format));
  }
  g_capture.wanted = true;
  // kLastFrame resolves to the last frame index: with 300 frames, frame 299 is captured.
  g_capture.frame = b.capture_frame != kLastFrame ? b.capture_frame : options.frame_count - 1;
  // For example, 4 bytes * 800 * 600 = 1,920,000 bytes.
  g_capture.size = VkDeviceSize{bytes} * vk.target_extent.width * vk.target_extent.height;
  g_capture.buffer = create_buffer(g_capture.size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, g_capture.memory);
  // The buffer stays mapped until destroy_frame_capture.
  g_capture.mapped = static_cast<const uint8_t*>(map_memory(g_capture.memory, VK_WHOLE_SIZE));

  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = vk.command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = vk.target_count;
  vkAllocateCommandBuffers(vk.device, &alloc, g_capture.commands.data());
  // Must match the layout record_one leaves the target in, since the copy starts and ends in it.
  const VkImageLayout frame_layout =
      options.offscreen ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  for (uint32_t i = 0; i < vk.target_count; ++i) record_copy(g_capture.commands[i], vk.target_images[i], frame_layout);
}

VkCommandBuffer capture_commands(uint32_t frame, uint32_t index) {
  // Returns null on every frame but the chosen one, and also once collected, so the copy is
  // submitted at most once.
  if (!g_capture.wanted || g_capture.collected || frame != g_capture.frame) return VK_NULL_HANDLE;
  return g_capture.commands[index];
}

// Call this only after the fence of the submission holding the copy has signalled.
void collect_captured_frame() {
  const VulkanState& vk = vulkan_state();
  picture_from_pixels(vk.target_format, vk.target_extent.width, vk.target_extent.height,
                      std::span<const uint8_t>(g_capture.mapped, g_capture.size), g_capture.frame_picture);
  g_capture.collected = true;
}

int finish_frame_capture() {
  const BringUpOptions& b = bring_up_options();
  if (!g_capture.wanted) return 0;
  // Not collected means the loop stopped early or the chosen frame lay beyond the frame count.
  if (!g_capture.collected) {
    if (g_capture.frame == kLastFrame)
      log_line(stderr, "No frame was rendered: nothing to save or check");
    else
      log_line(stderr, "Frame %u was not rendered: nothing to save or check", g_capture.frame);
    return 1;
  }
  int status = 0;
  if (b.save_frame_file) {
    std::string error;
    if (!write_png(b.save_frame_file, g_capture.frame_picture, error)) {
      log_line(stderr, "Could not save frame %u to %s: %s", g_capture.frame, b.save_frame_file, error.c_str());
      status = 1;
    }
  }
  if (b.check_file) {
    const PictureDifference d = compare_pictures(g_capture.frame_picture, g_capture.reference, b.tolerance);
    if (d.size_differs || d.differing) {
      report_difference(d, g_capture.frame_picture, b.check_file, b.tolerance);
      // A failed save already set status 1, and that status is kept over 3.
      if (status == 0) status = kCheckFailedStatus;
    } else {
      log_line(stdout, "Check passed: frame %u matches %s (tolerance %u, largest difference %u)", g_capture.frame,
               b.check_file, b.tolerance, d.largest);
    }
  }
  return status;
}

void destroy_frame_capture() {
  // Returns early when set-up never ran, so none of the handles below is used.
  if (!g_capture.wanted) return;
  const VulkanState& vk = vulkan_state();
  vkFreeCommandBuffers(vk.device, vk.command_pool, vk.target_count, g_capture.commands.data());
  vkUnmapMemory(vk.device, g_capture.memory);
  vkFreeMemory(vk.device, g_capture.memory, nullptr);
  vkDestroyBuffer(vk.device, g_capture.buffer, nullptr);
}
