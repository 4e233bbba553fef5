/* Preloaded into plinthar by the whole-program tests: the vkMapMemory call
 * numbered by PLINTHAR_FAIL_MAP_AT (counting from 1) fails with
 * VK_ERROR_MEMORY_MAP_FAILED and hands out no pointer; every other call goes
 * to the loader. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <vulkan/vulkan.h>

VKAPI_ATTR VkResult VKAPI_CALL vkMapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset,
                                           VkDeviceSize size, VkMemoryMapFlags flags, void** data) {
  static int calls;
  static PFN_vkMapMemory next;
  if (!next) next = (PFN_vkMapMemory)dlsym(RTLD_NEXT, "vkMapMemory");
  const char* fail_at = getenv("PLINTHAR_FAIL_MAP_AT");
  if (fail_at && ++calls == atoi(fail_at)) {
    *data = NULL;
    return VK_ERROR_MEMORY_MAP_FAILED;
  }
  return next(device, memory, offset, size, flags, data);
}
