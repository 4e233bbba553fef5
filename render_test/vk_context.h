// Process-wide Vulkan state shared by the device, target and frame modules.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

inline constexpr uint32_t kMaxTargets = 8;
inline constexpr uint32_t kMatricesPerTarget = 5;

struct VulkanState {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer upload_commands = VK_NULL_HANDLE;
  VkFence upload_fence = VK_NULL_HANDLE;
  bool device_info_available = false;
  bool debug_marker_available = false;
  bool swapchain_compression_listed = false;
  uint32_t host_visible_mask = 0;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  uint32_t target_format = 0;
  VkExtent2D target_extent{};
  uint32_t target_count = 0;
  std::array<VkImage, kMaxTargets> target_images{};
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;

  PFN_vkCreateSwapchainKHR create_swapchain = nullptr;
  PFN_vkGetSwapchainImagesKHR get_swapchain_images = nullptr;
  PFN_vkAcquireNextImageKHR acquire_next_image = nullptr;
  PFN_vkQueuePresentKHR queue_present = nullptr;
  PFN_vkDestroySwapchainKHR destroy_swapchain = nullptr;
  PFN_vkDestroySurfaceKHR destroy_surface = nullptr;
  PFN_vkDebugMarkerSetObjectNameEXT set_object_name = nullptr;
};

VulkanState& vulkan_state();
