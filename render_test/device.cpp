/*
 * Brings up Vulkan for a render test on Wayland and keeps every handle in one file-scope
 * VulkanState, reached elsewhere through vulkan_state(). create_instance, create_device and
 * create_command_objects must run in that order, since each reads handles the one before stored;
 * create_swapchain needs the device and a surface made by create_surface. Per frame, acquire_image
 * and present_image use the swapchain, and teardown runs destroy_swapchain_and_surface before
 * destroy_device_and_instance. The choose_* functions are pure decisions over reported
 * capabilities, while the pick_* wrappers query the device, log and call them. Unrecoverable
 * errors end the process through fail.
 */
#include "device.h"

#include "frame_capture.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Shared by every function here; handles start null and are filled in creation order.
VulkanState g_vulkan;

// Vulkan reports this as currentExtent when the surface's size is set by the swapchain and not by
// the window.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// Width or height options differing from 512 are treated as explicitly given, which decides
// whether the ignored-options message is logged.
constexpr uint32_t kDefaultSide = 512;
constexpr const char* kProperties2Extension = "VK_KHR_get_physical_device_properties2";
constexpr const char* kDebugMarkerExtension = "VK_EXT_debug_marker";
constexpr const char* kSwapchainCompressionExtension = "VK_EXT_image_compression_control_swapchain";

// Indexed by mode value; this works because the four core present modes are numbered 0 to 3 in
// this order.
constexpr std::array kPresentModeNames{
    "VK_PRESENT_MODE_IMMEDIATE_KHR",
    "VK_PRESENT_MODE_MAILBOX_KHR",
    "VK_PRESENT_MODE_FIFO_KHR",
    "VK_PRESENT_MODE_FIFO_RELAXED_KHR",
};
// The value matched for shared demand refresh; the value one above it is taken as shared
// continuous refresh.
constexpr uint32_t kSharedDemandRefresh = 1000111000;

// Looks a function up through the loader and casts it to the wanted pointer type; the result is
// null when the name is not found.
template <typename T>
T instance_function(const char* name) {
  return reinterpret_cast<T>(vkGetInstanceProcAddr(g_vulkan.instance, name));
}
template <typename T>
T device_function(const char* name) {
  return reinterpret_cast<T>(vkGetDeviceProcAddr(g_vulkan.device, name));
}

// The two-call Vulkan listing: `query(&count, nullptr)` for the count, then the entries.
template <typename T, typename Query>
std::vector<T> enumerate(Query query) {
  // The second call may report fewer entries than the first, hence the final resize; the calls'
  // result codes are not checked.
  uint32_t count = 0;
  query(&count, nullptr);
  std::vector<T> list(count);
  query(&count, list.data());
  list.resize(count);
  return list;
}

std::vector<VkExtensionProperties> instance_extensions() {
  return enumerate<VkExtensionProperties>(
      [](uint32_t* count, VkExtensionProperties* out) { vkEnumerateInstanceExtensionProperties(nullptr, count, out); });
}

std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice device) {
  return enumerate<VkExtensionProperties>([device](uint32_t* count, VkExtensionProperties* out) {
    vkEnumerateDeviceExtensionProperties(device, nullptr, count, out);
  });
}

// A mode without a name is printed in hex with format_hex; with_index chooses whether index is
// passed before the name or value.
void print_present_mode_line(const char* format_named, const char* format_hex, uint32_t index, uint32_t mode,
                             bool with_index) {
  const char* name = present_mode_name(mode);
  if (with_index) {
    if (*name)
      log_line(stdout, format_named, index, name);
    else
      log_line(stdout, format_hex, index, mode);
  } else {
    if (*name)
      log_line(stdout, format_named, name);
    else
      log_line(stdout, format_hex, mode);
  }
}

// Logs every supported format, then ends the process with status 2 if the requested one is absent.
VkSurfaceFormatKHR pick_surface_format(uint32_t requested) {
  const std::vector<VkSurfaceFormatKHR> formats =
      enumerate<VkSurfaceFormatKHR>([](uint32_t* count, VkSurfaceFormatKHR* out) {
        vkGetPhysicalDeviceSurfaceFormatsKHR(g_vulkan.physical_device, g_vulkan.surface, count, out);
      });
  log_line(stdout, "Supported surface formats:");
  for (uint32_t i = 0; i < formats.size(); ++i) {
    const uint32_t f = formats[i].format;
    log_line(stdout, "\tFormat[%u]: %3u (0x%02X) : %s", i, f, f, format_name(f));
  }
  const std::optional<uint32_t> chosen = choose_surface_format(formats, requested);
  if (!chosen) {
    fail(2, "Display does not support requested format %u (0x%02X) '%s'", requested, requested, format_name(requested));
  }
  const VkSurfaceFormatKHR format = formats[*chosen];
  log_line(stdout, "\tUsing %u (0x%02X) %s", format.format, format.format, format_name(format.format));
  return format;
}

// Only logs the decision made by choose_extent and returns its extent.
VkExtent2D pick_extent(const VkSurfaceCapabilitiesKHR& caps, const RenderOptions& options, VkExtent2D configured) {
  const ExtentChoice choice = choose_extent(caps, options, configured);
  if (choice.configurable) {
    log_line(stdout, "\tSurface caps indicate a configurable window size");
    log_line(stdout, "\tWill create a swapchain @ %d x %d", choice.extent.width, choice.extent.height);
  } else {
    log_line(stdout, "\tSurface caps indicate a fixed window size with currentExtent of %d x %d",
             caps.currentExtent.width, caps.currentExtent.height);
    if (choice.options_ignored) log_line(stdout, "\tWidth and height commandline options will be ignored.");
  }
  return choice.extent;
}

// Ends the process if the surface reports no modes; otherwise it falls back to the first reported
// mode when none in the preference list is offered.
VkPresentModeKHR pick_present_mode(uint32_t requested) {
  const std::vector<VkPresentModeKHR> modes = enumerate<VkPresentModeKHR>([](uint32_t* count, VkPresentModeKHR* out) {
    vkGetPhysicalDeviceSurfacePresentModesKHR(g_vulkan.physical_device, g_vulkan.surface, count, out);
  });
  log_line(stdout, "Supported PresentModes (%d):", static_cast<int>(modes.size()));
  for (uint32_t i = 0; i < modes.size(); ++i) {
    print_present_mode_line("\tPresentMode[%d]: %s", "\tPresentMode[%d]: 0x%x", i, modes[i], true);
  }
  if (modes.empty()) fail(1, "Surface reports no present modes");
  VkPresentModeKHR mode = modes[0];
  if (const std::optional<size_t> chosen = choose_present_mode(modes, requested)) {
    mode = modes[*chosen];
    log_line(stdout, "Chosen Present mode = VkPresentModeKHR(%d)", static_cast<int>(mode));
  } else {
    log_line(stderr, "No preferred present mode found, choosing first returned mode VkPresentModeKHR(%d)",
             static_cast<int>(mode));
  }
  print_present_mode_line("\tPresentMode = %s", "\tPresentMode = 0x%x", 0, mode, false);
  return mode;
}

}  // namespace

// The one place other files get the shared handles from.
VulkanState& vulkan_state() { return g_vulkan; }

// Never returns: logs the message to stderr and exits with status.
void fail(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog_line(stderr, format, args);
  va_end(args);
  std::exit(status);
}

// Returns an index into formats. kFormatUndefined means any format will do, so the first one is
// taken; an empty list gives nullopt whatever was requested.
std::optional<uint32_t> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats, uint32_t requested) {
  if (formats.empty()) return std::nullopt;
  if (requested == kFormatUndefined) return 0;
  for (uint32_t i = 0; i < formats.size(); ++i) {
    if (static_cast<uint32_t>(formats[i].format) == requested) return i;
  }
  return std::nullopt;
}

// A maximum of 1 or 2 is used as is; otherwise at least three images, or more if the surface's
// minimum is higher. A maxImageCount of 0 means no limit and takes the second branch. Example: min
// 2, max 8 gives 3; min 4 gives 4; either is then capped at kMaxTargets.
uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  uint32_t count = 0;
  if (caps.maxImageCount == 1 || caps.maxImageCount == 2)
    count = caps.maxImageCount;
  else
    count = std::max(caps.minImageCount, 3u);
  return std::min(count, kMaxTargets);
}

// configured is the size the compositor asked for, with 0 meaning none.
ExtentChoice choose_extent(const VkSurfaceCapabilitiesKHR& caps, const RenderOptions& options, VkExtent2D configured) {
  ExtentChoice choice;
  if (caps.currentExtent.width == kNoLimit || caps.currentExtent.height == kNoLimit) {
    choice.configurable = true;
    // A surface without a size of its own has no "maximum" worth filling (that
    // is the largest image the driver can make): fullscreen takes the size the
    // compositor configured, or the window size when it configured none.
    if (options.fullscreen && configured.width != 0 && configured.height != 0) {
      // std::clamp moves an out-of-range configured size to the nearest bound.
      choice.extent.width = std::clamp(configured.width, caps.minImageExtent.width, caps.maxImageExtent.width);
      choice.extent.height = std::clamp(configured.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    } else {
      // Unlike std::clamp, a side outside the range becomes the maximum even when it is below the
      // minimum. Example: width 100 with a range of 200..4096 gives 4096.
      auto clamp_side = [](uint32_t value, uint32_t min, uint32_t max) {
        return (value > max || value < min) ? max : value;
      };
      choice.extent.width = clamp_side(options.width, caps.minImageExtent.width, caps.maxImageExtent.width);
      choice.extent.height = clamp_side(options.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    }
  } else {
    // The window fixes the size, so the swapchain must match it and the width and height options
    // cannot apply.
    choice.extent = caps.currentExtent;
    choice.options_ignored = options.width != kDefaultSide || options.height != kDefaultSide;
  }
  return choice;
}

// Picks the reported mode ranking best in the order requested, mailbox, FIFO, immediate; a mode
// not in the list ranks 4 and never beats the start value, so no match gives nullopt. Example:
// modes [FIFO, MAILBOX] with IMMEDIATE requested returns index 1 (mailbox).
std::optional<size_t> choose_present_mode(std::span<const VkPresentModeKHR> modes, uint32_t requested) {
  const std::array<uint32_t, 4> preference{requested, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                                           VK_PRESENT_MODE_IMMEDIATE_KHR};
  std::optional<size_t> best;
  size_t best_rank = preference.size();
  for (size_t i = 0; i < modes.size(); ++i) {
    const auto found = std::find(preference.begin(), preference.end(), static_cast<uint32_t>(modes[i]));
    const auto rank = static_cast<size_t>(found - preference.begin());
    if (rank < best_rank) {
      best_rank = rank;
      best = i;
    }
  }
  return best;
}

// Returns an empty string for an unknown mode, which callers test with *name to fall back to hex.
const char* present_mode_name(uint32_t mode) {
  if (mode < kPresentModeNames.size()) return kPresentModeNames[mode];
  if (mode == kSharedDemandRefresh) return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
  if (mode == kSharedDemandRefresh + 1) return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
  return "";
}

// Bit i is set when memory type i is both host-visible and host-coherent; the VK_MAX_MEMORY_TYPES
// bound keeps the shift below 32.
uint32_t host_visible_coherent_mask(const VkPhysicalDeviceMemoryProperties& props) {
  constexpr VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    if ((props.memoryTypes[i].propertyFlags & wanted) == wanted) mask |= 1u << i;
  }
  return mask;
}

bool extension_listed(std::span<const VkExtensionProperties> extensions, const char* name) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// The swapchain extension is wanted only on screen, and the swapchain compression extension only
// with lossy compression and when the device lists it.
std::vector<const char*> device_extension_names(const RenderOptions& options, bool debug_marker_listed,
                                                bool swapchain_compression_listed) {
  std::vector<const char*> names;
  if (!options.offscreen) names.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (options.gles_interop) names.push_back(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME);
  if (debug_marker_listed) names.push_back(kDebugMarkerExtension);
  if (options.lossy_compression) {
    names.push_back(VK_EXT_IMAGE_COMPRESSION_CONTROL_EXTENSION_NAME);
    if (swapchain_compression_listed) names.push_back(kSwapchainCompressionExtension);
  }
  return names;
}

// get_physical_device_properties2 is enabled only when offered, and device_info_available records
// that for later queries. The surface extensions are requested only on screen, and a negative
// VkResult counts as failure.
void create_instance(const RenderOptions& options) {
  const std::vector<VkExtensionProperties> available = instance_extensions();
  std::vector<const char*> names;
  if (extension_listed(available, kProperties2Extension)) {
    names.push_back(kProperties2Extension);
    g_vulkan.device_info_available = true;
  }
  if (!options.offscreen) {
    names.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    names.push_back(VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME);
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<uint32_t>(names.size());
  info.ppEnabledExtensionNames = names.data();
  if (vkCreateInstance(&info, nullptr, &g_vulkan.instance) < 0) fail(1, "Could not create instance");
}

// device_index selects among the devices in the order the driver lists them; an index beyond that
// list ends the process.
void create_device(const RenderOptions& options) {
  const std::vector<VkPhysicalDevice> devices = enumerate<VkPhysicalDevice>(
      [](uint32_t* count, VkPhysicalDevice* out) { vkEnumeratePhysicalDevices(g_vulkan.instance, count, out); });
  const auto count = static_cast<uint32_t>(devices.size());
  if (options.device_index >= count) fail(1, "Invalid device %u (%u available)", options.device_index, count);
  g_vulkan.physical_device = devices[options.device_index];

  const std::vector<VkExtensionProperties> available = device_extensions(g_vulkan.physical_device);
  g_vulkan.swapchain_compression_listed = extension_listed(available, kSwapchainCompressionExtension);
  g_vulkan.debug_marker_available = extension_listed(available, kDebugMarkerExtension);

  vkGetPhysicalDeviceMemoryProperties(g_vulkan.physical_device, &g_vulkan.memory_properties);
  g_vulkan.host_visible_mask = host_visible_coherent_mask(g_vulkan.memory_properties);

  // Read as the device reports them; the queue is always family 0.
  enumerate<VkQueueFamilyProperties>([](uint32_t* count, VkQueueFamilyProperties* out) {
    vkGetPhysicalDeviceQueueFamilyProperties(g_vulkan.physical_device, count, out);
  });

  const std::vector<const char*> names =
      device_extension_names(options, g_vulkan.debug_marker_available, g_vulkan.swapchain_compression_listed);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = 0;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkPhysicalDeviceImageCompressionControlSwapchainFeaturesEXT compression{};
  compression.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_COMPRESSION_CONTROL_SWAPCHAIN_FEATURES_EXT;
  compression.imageCompressionControlSwapchain = VK_TRUE;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  // The swapchain compression feature is chained only when both requested and listed, matching the
  // extension list built above.
  if (options.lossy_compression && g_vulkan.swapchain_compression_listed) info.pNext = &compression;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<uint32_t>(names.size());
  info.ppEnabledExtensionNames = names.data();
  const VkResult result = vkCreateDevice(g_vulkan.physical_device, &info, nullptr, &g_vulkan.device);
  // On failure, names each requested extension the device did not list, which is the usual cause,
  // before exiting.
  if (result != VK_SUCCESS || g_vulkan.device == VK_NULL_HANDLE) {
    for (const char* name : names) {
      if (!extension_listed(available, name)) log_line(stderr, "Device does not offer %s", name);
    }
    fail(1, "Could not create device, VkResult(%d)", static_cast<int>(result));
  }
  // Queue 0 of family 0, the same family the command pool and swapchain use.
  vkGetDeviceQueue(g_vulkan.device, 0, 0, &g_vulkan.queue);
  // set_object_name is loaded only when the debug marker extension was enabled.
  if (g_vulkan.debug_marker_available) {
    g_vulkan.set_object_name = device_function<PFN_vkDebugMarkerSetObjectNameEXT>("vkDebugMarkerSetObjectNameEXT");
  }
}

// One pool on family 0 with a single primary command buffer for uploads and a fence for waiting on
// them; with no flags the fence starts unsignaled.
void create_command_objects() {
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.queueFamilyIndex = 0;
  vkCreateCommandPool(g_vulkan.device, &pool, nullptr, &g_vulkan.command_pool);
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = g_vulkan.command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  vkAllocateCommandBuffers(g_vulkan.device, &alloc, &g_vulkan.upload_commands);
  VkFenceCreateInfo fence{};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  vkCreateFence(g_vulkan.device, &fence, nullptr, &g_vulkan.upload_fence);
}

// The creation function is fetched at run time from the instance; a missing function or any
// non-success result ends the process.
void create_surface(wl_display* display, wl_surface* surface) {
  auto create = instance_function<PFN_vkCreateWaylandSurfaceKHR>("vkCreateWaylandSurfaceKHR");
  VkWaylandSurfaceCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
  info.display = display;
  info.surface = surface;
  if (!create || create(g_vulkan.instance, &info, nullptr, &g_vulkan.surface) != VK_SUCCESS) {
    fail(1, "Could not create Vulkan Wayland surface");
  }
}

// Device-level swapchain functions are loaded first, because every later step and acquire_image,
// present_image and teardown call through these pointers.
void create_swapchain(const RenderOptions& options, VkExtent2D configured) {
  g_vulkan.create_swapchain = device_function<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR");
  g_vulkan.get_swapchain_images = device_function<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
  g_vulkan.acquire_next_image = device_function<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
  g_vulkan.queue_present = device_function<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
  g_vulkan.destroy_swapchain = device_function<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR");
  g_vulkan.destroy_surface = instance_function<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR");

  const VkSurfaceFormatKHR format = pick_surface_format(options.format);
  g_vulkan.target_format = format.format;

  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vulkan.physical_device, g_vulkan.surface, &caps);
  log_line(stdout, "Surface capabilities:");
  log_line(stdout, "\tminImageExtent: %d x %d", caps.minImageExtent.width, caps.minImageExtent.height);
  log_line(stdout, "\tmaxImageExtent: %d x %d", caps.maxImageExtent.width, caps.maxImageExtent.height);
  log_line(stdout, "\tcurrentExtent:  %d x %d", caps.currentExtent.width, caps.currentExtent.height);
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(g_vulkan.physical_device, 0, g_vulkan.surface, &supported);

  uint32_t image_count = choose_image_count(caps);
  g_vulkan.target_extent = pick_extent(caps, options, configured);
  const VkPresentModeKHR mode = pick_present_mode(options.present_mode);

  // rate and compression are locals that info points to, so they must stay alive until the create
  // call below.
  VkImageCompressionFixedRateFlagsEXT rate = options.lossy_fixed_rate;
  VkImageCompressionControlEXT compression{};
  compression.sType = VK_STRUCTURE_TYPE_IMAGE_COMPRESSION_CONTROL_EXT;
  compression.flags = VK_IMAGE_COMPRESSION_FIXED_RATE_EXPLICIT_EXT;
  compression.compressionControlPlaneCount = 1;
  compression.pFixedRateFlags = &rate;
  const uint32_t family = 0;
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  if (options.lossy_compression) info.pNext = &compression;
  info.surface = g_vulkan.surface;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = g_vulkan.target_extent;
  info.imageArrayLayers = 1;
  // The images must also allow the usage frame capture reads back with, or saving and checking
  // frames could not work.
  const VkImageUsageFlags capture = capture_usage();
  if ((caps.supportedUsageFlags & capture) != capture)
    fail(1, "The surface's images cannot be read back for --save-frame or --check");
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | capture;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.queueFamilyIndexCount = 1;
  info.pQueueFamilyIndices = &family;
  info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = mode;
  info.clipped = VK_FALSE;

  // Tries from the chosen count downward to the surface minimum and keeps the first swapchain that
  // succeeds. Example: a count of 3 with minimum 2 tries 3, then 2. The image_count > 0 test stops
  // the loop at 0 when the minimum is 0, before the unsigned count would wrap.
  for (; image_count >= caps.minImageCount && image_count > 0; --image_count) {
    log_line(stdout, "Create Swapchain with %d elements", image_count);
    log_line(stdout, "\tsurfaceCapabilities.minImageCount : %d", caps.minImageCount);
    log_line(stdout, "\tsurfaceCapabilities.maxImageCount : %d", caps.maxImageCount);
    info.minImageCount = image_count;
    if (g_vulkan.create_swapchain(g_vulkan.device, &info, nullptr, &g_vulkan.swapchain) != VK_SUCCESS) continue;
    uint32_t count = 0;
    g_vulkan.get_swapchain_images(g_vulkan.device, g_vulkan.swapchain, &count, nullptr);
    // The count is checked before the second call writes that many handles into target_images.
    if (count > kMaxTargets) fail(1, "Swapchain has %u images, at most %u are supported", count, kMaxTargets);
    g_vulkan.get_swapchain_images(g_vulkan.device, g_vulkan.swapchain, &count, g_vulkan.target_images.data());
    g_vulkan.target_count = count;
    return;
  }
  fail(1, "Unable to create swapchain");
}

// Waits without timeout; a suboptimal swapchain still yields a usable index, so it counts as
// success.
bool acquire_image(VkSemaphore image_available, uint32_t& index) {
  const VkResult result = g_vulkan.acquire_next_image(g_vulkan.device, g_vulkan.swapchain, UINT64_MAX, image_available,
                                                      VK_NULL_HANDLE, &index);
  if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return true;
  log_line(stderr, "dequeueBuffer failed in vkAcquireNextImageKHR, err=%d", static_cast<int>(result));
  return false;
}

// Presentation waits on render_finished; errors other than suboptimal are only logged, so the
// frame loop goes on.
void present_image(VkSemaphore render_finished, uint32_t index) {
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &render_finished;
  info.swapchainCount = 1;
  info.pSwapchains = &g_vulkan.swapchain;
  info.pImageIndices = &index;
  const VkResult result = g_vulkan.queue_present(g_vulkan.queue, &info);
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
    log_line(stderr, "queueBuffer failed in vkQueuePresentKHR, err=%d", static_cast<int>(result));
  }
}

// Handles are reset to null, so a second call destroys nothing twice.
void destroy_swapchain_and_surface() {
  if (g_vulkan.swapchain) g_vulkan.destroy_swapchain(g_vulkan.device, g_vulkan.swapchain, nullptr);
  if (g_vulkan.surface) g_vulkan.destroy_surface(g_vulkan.instance, g_vulkan.surface, nullptr);
  g_vulkan.swapchain = VK_NULL_HANDLE;
  g_vulkan.surface = VK_NULL_HANDLE;
}

// The device is destroyed before the instance it was created from.
void destroy_device_and_instance() {
  vkDestroyDevice(g_vulkan.device, nullptr);
  vkDestroyInstance(g_vulkan.instance, nullptr);
  g_vulkan.device = VK_NULL_HANDLE;
  g_vulkan.instance = VK_NULL_HANDLE;
}
