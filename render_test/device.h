// Vulkan instance, device, surface and swapchain of plinthar.
#pragma once

#include "options.h"
#include "vk_context.h"

#include <optional>
#include <span>
#include <vector>

struct wl_display;
struct wl_surface;

// Pure choices, kept apart from the Vulkan calls so they can be checked alone.
struct ExtentChoice {
  VkExtent2D extent{};
  bool configurable = false;
  bool options_ignored = false;  // fixed size while width or height differs from 512
};

std::optional<uint32_t> choose_surface_format(std::span<const VkSurfaceFormatKHR> formats, uint32_t requested);
uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
// `configured` is the size the compositor configured the toplevel with, {0, 0} when it left the size open.
ExtentChoice choose_extent(const VkSurfaceCapabilitiesKHR& caps, const RenderOptions& options,
                           VkExtent2D configured = {});
// Index into `modes` of the preferred mode, or nullopt when none is on the preference list.
std::optional<size_t> choose_present_mode(std::span<const VkPresentModeKHR> modes, uint32_t requested);
const char* present_mode_name(uint32_t mode);
uint32_t host_visible_coherent_mask(const VkPhysicalDeviceMemoryProperties& props);
bool extension_listed(std::span<const VkExtensionProperties> extensions, const char* name);
std::vector<const char*> device_extension_names(const RenderOptions& options, bool debug_marker_listed,
                                                bool swapchain_compression_listed);

// Each step prints its messages; fatal failures end the process with the documented status.
void create_instance(const RenderOptions& options);
void create_device(const RenderOptions& options);
void create_command_objects();
void create_surface(wl_display* display, wl_surface* surface);
void create_swapchain(const RenderOptions& options, VkExtent2D configured = {});
// Returns false when the frame must be skipped.
bool acquire_image(VkSemaphore image_available, uint32_t& index);
void present_image(VkSemaphore render_finished, uint32_t index);
void destroy_swapchain_and_surface();
void destroy_device_and_instance();

// Prints msg on standard error and ends the process with `status`.
[[noreturn]] void fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
