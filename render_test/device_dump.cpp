/*
 * Prints a report of the selected physical device's Vulkan capabilities to standard output, using
 * the KHR "2" query entry points looked up at run time. dump_device_information is the only
 * external entry point. It checks vulkan_state().device_info_available, fetches every entry point
 * once into a Functions value, then runs each dump_ helper in a fixed order against the same
 * physical device. Features and limits are printed from tables rather than by naming each member.
 * kFeatureNames is walked in step with VkPhysicalDeviceFeatures viewed as an array of VkBool32,
 * and kLimitFields records each limit's name, value kind and byte offset so print_limit can copy
 * the value out. The instance and physical device in vulkan_state() are expected to be set before
 * the call.
 */
#include "device_dump.h"

#include "options.h"
#include "vk_context.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

namespace {

// Format used by the format, image format and sparse queries. Two log strings spell out its name
// in brackets, so changing this constant means changing those strings too.
constexpr VkFormat kSampleFormat = VK_FORMAT_R8_SNORM;

// Must list the members of VkPhysicalDeviceFeatures in exact declaration order. dump_features
// pairs entry i with the i-th VkBool32 of that struct, so inserting or reordering a name shifts
// every later label onto the wrong value.
constexpr const char* kFeatureNames[] = {
    "robustBufferAccess",
    "fullDrawIndexUint32",
    "imageCubeArray",
    "independentBlend",
    "geometryShader",
    "tessellationShader",
    "sampleRateShading",
    "dualSrcBlend",
    "logicOp",
    "multiDrawIndirect",
    "drawIndirectFirstInstance",
    "depthClamp",
    "depthBiasClamp",
    "fillModeNonSolid",
    "depthBounds",
    "wideLines",
    "largePoints",
    "alphaToOne",
    "multiViewport",
    "samplerAnisotropy",
    "textureCompressionETC2",
    "textureCompressionASTC_LDR",
    "textureCompressionBC",
    "occlusionQueryPrecise",
    "pipelineStatisticsQuery",
    "vertexPipelineStoresAndAtomics",
    "fragmentStoresAndAtomics",
    "shaderTessellationAndGeometryPointSize",
    "shaderImageGatherExtended",
    "shaderStorageImageExtendedFormats",
    "shaderStorageImageMultisample",
    "shaderStorageImageReadWithoutFormat",
    "shaderStorageImageWriteWithoutFormat",
    "shaderUniformBufferArrayDynamicIndexing",
    "shaderSampledImageArrayDynamicIndexing",
    "shaderStorageBufferArrayDynamicIndexing",
    "shaderStorageImageArrayDynamicIndexing",
    "shaderClipDistance",
    "shaderCullDistance",
    "shaderFloat64",
    "shaderInt64",
    "shaderInt16",
    "shaderResourceResidency",
    "shaderResourceMinLod",
    "sparseBinding",
    "sparseResidencyBuffer",
    "sparseResidencyImage2D",
    "sparseResidencyImage3D",
    "sparseResidency2Samples",
    "sparseResidency4Samples",
    "sparseResidency8Samples",
    "sparseResidency16Samples",
    "sparseResidencyAliased",
    "variableMultisampleRate",
    "inheritedQueries",
};
// Checks the count only: 55 names times 4 bytes must equal the struct's 220 bytes, so a missing or
// extra name fails to compile. A wrong order still compiles.
static_assert(sizeof(kFeatureNames) / sizeof(kFeatureNames[0]) * sizeof(VkBool32) == sizeof(VkPhysicalDeviceFeatures));

// Tells print_limit what sits at a field's offset. U32 and I32 are single 32-bit integers, U322
// and U323 are arrays of two or three uint32_t, Size is VkDeviceSize, SizeT is size_t, and Float
// and Float2 are one or two floats. VkBool32 limits such as strictLines use U32 because VkBool32
// is a uint32_t.
enum class Kind { U32, U323, U322, I32, Size, SizeT, Float, Float2 };

// One row of the limits table: the member name as printed, how to read it, and its byte offset
// within VkPhysicalDeviceLimits.
struct LimitField {
  const char* name;
  Kind kind;
  size_t offset;
};

// Stringizes the member for the label and takes offsetof for the same member, so label and offset
// cannot drift apart. The kind is written by hand and must match the member's real type, or at()
// copies the wrong number of bytes.
#define LIMIT(kind, member) \
  LimitField { #member, Kind::kind, offsetof(VkPhysicalDeviceLimits, member) }
// Rows follow the struct's member order so the dump reads like the struct. Here order only affects
// output order, since each row carries its own offset, but nothing checks that the kinds are
// right.
constexpr LimitField kLimitFields[] = {
    LIMIT(U32, maxImageDimension1D),
    LIMIT(U32, maxImageDimension2D),
    LIMIT(U32, maxImageDimension3D),
    LIMIT(U32, maxImageDimensionCube),
    LIMIT(U32, maxImageArrayLayers),
    LIMIT(U32, maxTexelBufferElements),
    LIMIT(U32, maxUniformBufferRange),
    LIMIT(U32, maxStorageBufferRange),
    LIMIT(U32, maxPushConstantsSize),
    LIMIT(U32, maxMemoryAllocationCount),
    LIMIT(U32, maxSamplerAllocationCount),
    LIMIT(Size, bufferImageGranularity),
    LIMIT(Size, sparseAddressSpaceSize),
    LIMIT(U32, maxBoundDescriptorSets),
    LIMIT(U32, maxPerStageDescriptorSamplers),
    LIMIT(U32, maxPerStageDescriptorUniformBuffers),
    LIMIT(U32, maxPerStageDescriptorStorageBuffers),
    LIMIT(U32, maxPerStageDescriptorSampledImages),
    LIMIT(U32, maxPerStageDescriptorStorageImages),
    LIMIT(U32, maxPerStageDescriptorInputAttachments),
    LIMIT(U32, maxPerStageResources),
    LIMIT(U32, maxDescriptorSetSamplers),
    LIMIT(U32, maxDescriptorSetUniformBuffers),
    LIMIT(U32, maxDescriptorSetUniformBuffersDynamic),
    LIMIT(U32, maxDescriptorSetStorageBuffers),
    LIMIT(U32, maxDescriptorSetStorageBuffersDynamic),
    LIMIT(U32, maxDescriptorSetSampledImages),
    LIMIT(U32, maxDescriptorSetStorageImages),
    LIMIT(U32, maxDescriptorSetInputAttachments),
    LIMIT(U32, maxVertexInputAttributes),
    LIMIT(U32, maxVertexInputBindings),
    LIMIT(U32, maxVertexInputAttributeOffset),
    LIMIT(U32, maxVertexInputBindingStride),
    LIMIT(U32, maxVertexOutputComponents),
    LIMIT(U32, maxTessellationGenerationLevel),
    LIMIT(U32, maxTessellationPatchSize),
    LIMIT(U32, maxTessellationControlPerVertexInputComponents),
    LIMIT(U32, maxTessellationControlPerVertexOutputComponents),
    LIMIT(U32, maxTessellationControlPerPatchOutputComponents),
    LIMIT(U32, maxTessellationControlTotalOutputComponents),
    LIMIT(U32, maxTessellationEvaluationInputComponents),
    LIMIT(U32, maxTessellationEvaluationOutputComponents),
    LIMIT(U32, maxGeometryShaderInvocations),
    LIMIT(U32, maxGeometryInputComponents),
    LIMIT(U32, maxGeometryOutputComponents),
    LIMIT(U32, maxGeometryOutputVertices),
    LIMIT(U32, maxGeometryTotalOutputComponents),
    LIMIT(U32, maxFragmentInputComponents),
    LIMIT(U32, maxFragmentOutputAttachments),
    LIMIT(U32, maxFragmentDualSrcAttachments),
    LIMIT(U32, maxFragmentCombinedOutputResources),
    LIMIT(U32, maxComputeSharedMemorySize),
    LIMIT(U323, maxComputeWorkGroupCount),
    LIMIT(U32, maxComputeWorkGroupInvocations),
    LIMIT(U323, maxComputeWorkGroupSize),
    LIMIT(U32, subPixelPrecisionBits),
    LIMIT(U32, subTexelPrecisionBits),
    LIMIT(U32, mipmapPrecisionBits),
    LIMIT(U32, maxDrawIndexedIndexValue),
    LIMIT(U32, maxDrawIndirectCount),
    LIMIT(Float, maxSamplerLodBias),
    LIMIT(Float, maxSamplerAnisotropy),
    LIMIT(U32, maxViewports),
    LIMIT(U322, maxViewportDimensions),
    LIMIT(Float2, viewportBoundsRange),
    LIMIT(U32, viewportSubPixelBits),
    LIMIT(SizeT, minMemoryMapAlignment),
    LIMIT(Size, minTexelBufferOffsetAlignment),
    LIMIT(Size, minUniformBufferOffsetAlignment),
    LIMIT(Size, minStorageBufferOffsetAlignment),
    LIMIT(I32, minTexelOffset),
    LIMIT(U32, maxTexelOffset),
    LIMIT(I32, minTexelGatherOffset),
    LIMIT(U32, maxTexelGatherOffset),
    LIMIT(Float, minInterpolationOffset),
    LIMIT(Float, maxInterpolationOffset),
    LIMIT(U32, subPixelInterpolationOffsetBits),
    LIMIT(U32, maxFramebufferWidth),
    LIMIT(U32, maxFramebufferHeight),
    LIMIT(U32, maxFramebufferLayers),
    LIMIT(U32, framebufferColorSampleCounts),
    LIMIT(U32, framebufferDepthSampleCounts),
    LIMIT(U32, framebufferStencilSampleCounts),
    LIMIT(U32, framebufferNoAttachmentsSampleCounts),
    LIMIT(U32, maxColorAttachments),
    LIMIT(U32, sampledImageColorSampleCounts),
    LIMIT(U32, sampledImageIntegerSampleCounts),
    LIMIT(U32, sampledImageDepthSampleCounts),
    LIMIT(U32, sampledImageStencilSampleCounts),
    LIMIT(U32, storageImageSampleCounts),
    LIMIT(U32, maxSampleMaskWords),
    LIMIT(U32, timestampComputeAndGraphics),
    LIMIT(Float, timestampPeriod),
    LIMIT(U32, maxClipDistances),
    LIMIT(U32, maxCullDistances),
    LIMIT(U32, maxCombinedClipAndCullDistances),
    LIMIT(U32, discreteQueuePriorities),
    LIMIT(Float2, pointSizeRange),
    LIMIT(Float2, lineWidthRange),
    LIMIT(Float, pointSizeGranularity),
    LIMIT(Float, lineWidthGranularity),
    LIMIT(U32, strictLines),
    LIMIT(U32, standardSampleLocations),
    LIMIT(Size, optimalBufferCopyOffsetAlignment),
    LIMIT(Size, optimalBufferCopyRowPitchAlignment),
    LIMIT(Size, nonCoherentAtomSize),
};
#undef LIMIT

// Entry points from VK_KHR_get_physical_device_properties2 and its siblings, fetched once and
// passed by reference to every dump_ helper.
struct Functions {
  PFN_vkGetPhysicalDeviceFeatures2KHR features;
  PFN_vkGetPhysicalDeviceProperties2KHR properties;
  PFN_vkGetPhysicalDeviceFormatProperties2KHR format_properties;
  PFN_vkGetPhysicalDeviceImageFormatProperties2KHR image_format_properties;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties2KHR queue_family_properties;
  PFN_vkGetPhysicalDeviceMemoryProperties2KHR memory_properties;
  PFN_vkGetPhysicalDeviceSparseImageFormatProperties2KHR sparse_properties;
};

// Looks `name` up on the current instance and casts the result to T. T must be the PFN type of
// that exact entry point, or calls through it are undefined.
template <typename T>
T fetch(const char* name) {
  return reinterpret_cast<T>(vkGetInstanceProcAddr(vulkan_state().instance, name));
}

// Aggregate initialization is positional, so these lookups must stay in the same order as the
// members of Functions.
Functions fetch_functions() {
  return {
      fetch<PFN_vkGetPhysicalDeviceFeatures2KHR>("vkGetPhysicalDeviceFeatures2KHR"),
      fetch<PFN_vkGetPhysicalDeviceProperties2KHR>("vkGetPhysicalDeviceProperties2KHR"),
      fetch<PFN_vkGetPhysicalDeviceFormatProperties2KHR>("vkGetPhysicalDeviceFormatProperties2KHR"),
      fetch<PFN_vkGetPhysicalDeviceImageFormatProperties2KHR>("vkGetPhysicalDeviceImageFormatProperties2KHR"),
      fetch<PFN_vkGetPhysicalDeviceQueueFamilyProperties2KHR>("vkGetPhysicalDeviceQueueFamilyProperties2KHR"),
      fetch<PFN_vkGetPhysicalDeviceMemoryProperties2KHR>("vkGetPhysicalDeviceMemoryProperties2KHR"),
      fetch<PFN_vkGetPhysicalDeviceSparseImageFormatProperties2KHR>(
          "vkGetPhysicalDeviceSparseImageFormatProperties2KHR"),
  };
}

// Copies sizeof(T) bytes starting `offset` bytes into `limits`. Using memcpy instead of casting
// the pointer avoids misaligned or type-punned reads. For maxComputeWorkGroupCount it copies 12
// bytes into a std::array<uint32_t, 3>.
template <typename T>
T at(const VkPhysicalDeviceLimits& limits, size_t offset) {
  T value;
  __builtin_memcpy(&value, reinterpret_cast<const char*>(&limits) + offset, sizeof value);
  return value;
}

// Prints one limit on a line indented by two tabs. VkDeviceSize values are cast to unsigned long
// so they match %lu.
void print_limit(const VkPhysicalDeviceLimits& l, const LimitField& f) {
  switch (f.kind) {
    case Kind::U32:
      log_line(stdout, "\t\t%s: %u", f.name, at<uint32_t>(l, f.offset));
      break;
    case Kind::U322: {
      const auto v = at<std::array<uint32_t, 2>>(l, f.offset);
      log_line(stdout, "\t\t%s: %u %u", f.name, v[0], v[1]);
      break;
    }
    case Kind::U323: {
      const auto v = at<std::array<uint32_t, 3>>(l, f.offset);
      log_line(stdout, "\t\t%s: %u %u %u", f.name, v[0], v[1], v[2]);
      break;
    }
    case Kind::I32:
      log_line(stdout, "\t\t%s: %d", f.name, at<int32_t>(l, f.offset));
      break;
    case Kind::Size:
      log_line(stdout, "\t\t%s: %lu", f.name, static_cast<unsigned long>(at<VkDeviceSize>(l, f.offset)));
      break;
    case Kind::SizeT:
      log_line(stdout, "\t\t%s: %zu", f.name, at<size_t>(l, f.offset));
      break;
    case Kind::Float:
      log_line(stdout, "\t\t%s: %f", f.name, double(at<float>(l, f.offset)));
      break;
    case Kind::Float2: {
      const auto v = at<std::array<float, 2>>(l, f.offset);
      log_line(stdout, "\t\t%s: %f %f", f.name, double(v[0]), double(v[1]));
      break;
    }
  }
}

// The struct is zero-initialized, so pNext is null and only the core features are filled. Reading
// features.features as a VkBool32 array relies on that struct holding nothing but VkBool32
// members, which the size check above backs up.
void dump_features(const Functions& fn, VkPhysicalDevice pd) {
  VkPhysicalDeviceFeatures2 features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  fn.features(pd, &features);
  log_line(stdout, "\nPrinting device features...");
  const auto* values = reinterpret_cast<const VkBool32*>(&features.features);
  for (size_t i = 0; i < std::size(kFeatureNames); ++i) log_line(stdout, "\t%s: %u", kFeatureNames[i], values[i]);
}

// Prints the core properties, then every limit from the table, then the sparse properties, all
// from a single query.
void dump_properties(const Functions& fn, VkPhysicalDevice pd) {
  VkPhysicalDeviceProperties2 props{};
  props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  fn.properties(pd, &props);
  const VkPhysicalDeviceProperties& p = props.properties;
  log_line(stdout, "\nPrinting device properties...");
  log_line(stdout, "\tapiVersion: %u", p.apiVersion);
  log_line(stdout, "\tdriverVersion: %u", p.driverVersion);
  log_line(stdout, "\tvendorID: %u", p.vendorID);
  log_line(stdout, "\tdeviceID: %u", p.deviceID);
  log_line(stdout, "\tdeviceType: %u", p.deviceType);
  log_line(stdout, "\tdeviceName: %s", p.deviceName);
  log_line(stdout, "\tpipelineCacheUUID:");
  // Each of the 16 UUID bytes goes out through its own log_line call in hex.
  for (uint8_t byte : p.pipelineCacheUUID) log_line(stdout, " 0x%x", byte);
  log_line(stdout, "%s", "");
  log_line(stdout, "\tlimits:");
  for (const LimitField& f : kLimitFields) print_limit(p.limits, f);
  const VkPhysicalDeviceSparseProperties& s = p.sparseProperties;
  log_line(stdout, "\n\tsparseProperties:");
  log_line(stdout, "\t\tresidencyStandard2DBlockShape: %u", s.residencyStandard2DBlockShape);
  log_line(stdout, "\t\tresidencyStandard2DMultisampleBlockShape: %u", s.residencyStandard2DMultisampleBlockShape);
  log_line(stdout, "\t\tresidencyStandard3DBlockShape: %u", s.residencyStandard3DBlockShape);
  log_line(stdout, "\t\tresidencyAlignedMipSize: %u", s.residencyAlignedMipSize);
  log_line(stdout, "\t\tresidencyNonResidentStrict: %u", s.residencyNonResidentStrict);
}

// Chains VkPhysicalDeviceDriverProperties through pNext, so one properties call fills both
// structs. The chained struct needs its own sType, or the driver will not recognise it.
void dump_driver_properties(const Functions& fn, VkPhysicalDevice pd) {
  VkPhysicalDeviceDriverProperties driver{};
  driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  VkPhysicalDeviceProperties2 props{};
  props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  props.pNext = &driver;
  fn.properties(pd, &props);
  log_line(stdout, "\nPrinting device driver properties...");
  log_line(stdout, "\tdriverID: %u", driver.driverID);
  log_line(stdout, "\tdriverName: %s", driver.driverName);
  log_line(stdout, "\tdriverInfo: %s", driver.driverInfo);
  const VkConformanceVersion& v = driver.conformanceVersion;
  // Printed as major.minor.subminor.patch, for example 1.3.0.0.
  log_line(stdout, "\tconformanceVersion: %u.%u.%u.%u", v.major, v.minor, v.subminor, v.patch);
}

// Queries the feature bitmasks of kSampleFormat for linear tiling, optimal tiling and buffers, and
// prints each as hex.
void dump_format_properties(const Functions& fn, VkPhysicalDevice pd) {
  VkFormatProperties2 props{};
  props.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
  fn.format_properties(pd, kSampleFormat, &props);
  log_line(stdout, "\nPrinting sample format properties for format: %u[VK_FORMAT_R8_SNORM]...", kSampleFormat);
  log_line(stdout, "\tlinearTilingFeatures: 0x%x", props.formatProperties.linearTilingFeatures);
  log_line(stdout, "\toptimalTilingFeatures: 0x%x", props.formatProperties.optimalTilingFeatures);
  log_line(stdout, "\tbufferFeatures: 0x%x", props.formatProperties.bufferFeatures);
}

// Asks whether kSampleFormat works as a 2D, optimally tiled storage image and prints the resulting
// maximums.
void dump_image_format_properties(const Functions& fn, VkPhysicalDevice pd) {
  VkPhysicalDeviceImageFormatInfo2 info{};
  info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
  info.format = kSampleFormat;
  info.type = VK_IMAGE_TYPE_2D;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_STORAGE_BIT;
  VkImageFormatProperties2 props{};
  props.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
  // A failed query is reported on standard error but does not stop the dump; the fields below are
  // printed either way.
  if (fn.image_format_properties(pd, &info, &props) != VK_SUCCESS) {
    log_line(stderr, "Failed to get image format properties for format %u.", kSampleFormat);
  }
  const VkImageFormatProperties& p = props.imageFormatProperties;
  log_line(stdout, "\nPrinting sample image format properties for format %u[VK_FORMAT_R8_SNORM]...", kSampleFormat);
  log_line(stdout, "\tmaxExtent: %u %u %u", p.maxExtent.width, p.maxExtent.height, p.maxExtent.depth);
  log_line(stdout, "\tmaxMipLevels: %u", p.maxMipLevels);
  log_line(stdout, "\tmaxArrayLayers: %u", p.maxArrayLayers);
  log_line(stdout, "\tsampleCounts: %u", p.sampleCounts);
  log_line(stdout, "\tmaxResourceSize: %lu", static_cast<unsigned long>(p.maxResourceSize));
}

// Uses the two-call pattern: the first call with a null array returns the count, and the second
// fills the array. Every element needs its sType set before the second call. With zero families
// only the header line is printed.
void dump_queue_families(const Functions& fn, VkPhysicalDevice pd) {
  uint32_t count = 0;
  fn.queue_family_properties(pd, &count, nullptr);
  std::vector<VkQueueFamilyProperties2> families(count);
  for (auto& f : families) f.sType = VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2;
  fn.queue_family_properties(pd, &count, families.data());
  // Shrinks the vector if the second call reported fewer entries than the first.
  families.resize(count);
  log_line(stdout, "\nPrinting queue family properties for %u queues...", count);
  for (uint32_t i = 0; i < count; ++i) {
    const VkQueueFamilyProperties& q = families[i].queueFamilyProperties;
    log_line(stdout, "\tQueue %u", i);
    log_line(stdout, "\t\tqueueFlags: %u", q.queueFlags);
    log_line(stdout, "\t\tqueueCount: %u", q.queueCount);
    log_line(stdout, "\t\ttimestampValidBits: %u", q.timestampValidBits);
    const VkExtent3D& g = q.minImageTransferGranularity;
    log_line(stdout, "\t\tminImageTransferGranularity: %u %u %u", g.width, g.height, g.depth);
  }
}

// Prints each memory type with its property flags and heap index, then each heap with its size and
// flags.
void dump_memory(const Functions& fn, VkPhysicalDevice pd) {
  VkPhysicalDeviceMemoryProperties2 props{};
  props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
  fn.memory_properties(pd, &props);
  const VkPhysicalDeviceMemoryProperties& m = props.memoryProperties;
  log_line(stdout, "\nPrinting device memory properties...");
  log_line(stdout, "\tmemoryTypeCount: %u", m.memoryTypeCount);
  // Bounded by both the reported count and the fixed array capacity (32 types, 16 heaps below), so
  // an oversized count cannot index past memoryTypes or memoryHeaps.
  for (uint32_t i = 0; i < m.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    log_line(stdout, "\tType: %u", i);
    log_line(stdout, "\t\tmemoryTypes.propertyFlags: %u", m.memoryTypes[i].propertyFlags);
    log_line(stdout, "\t\tmemoryTypes.heapIndex: %u", m.memoryTypes[i].heapIndex);
  }
  log_line(stdout, "\tmemoryHeapCount: %u", m.memoryHeapCount);
  for (uint32_t i = 0; i < m.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
    log_line(stdout, "\tHeap: %u", i);
    log_line(stdout, "\t\tmemoryHeaps.size: %lu", static_cast<unsigned long>(m.memoryHeaps[i].size));
    log_line(stdout, "\t\tmemoryHeaps.flags: %u", m.memoryHeaps[i].flags);
  }
}

// Same two-call pattern as the queue families, for a single-sample 2D storage image of
// kSampleFormat with optimal tiling. If the format has no sparse support the count is zero and
// only the header is printed.
void dump_sparse(const Functions& fn, VkPhysicalDevice pd) {
  VkPhysicalDeviceSparseImageFormatInfo2 info{};
  info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SPARSE_IMAGE_FORMAT_INFO_2;
  info.format = kSampleFormat;
  info.type = VK_IMAGE_TYPE_2D;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = VK_IMAGE_USAGE_STORAGE_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  uint32_t count = 0;
  fn.sparse_properties(pd, &info, &count, nullptr);
  std::vector<VkSparseImageFormatProperties2> entries(count);
  for (auto& e : entries) e.sType = VK_STRUCTURE_TYPE_SPARSE_IMAGE_FORMAT_PROPERTIES_2;
  fn.sparse_properties(pd, &info, &count, entries.data());
  // Trims the vector to the count actually written by the second call.
  entries.resize(count);
  log_line(stdout, "\nPrinting sparse image format properties for image format %u...", kSampleFormat);
  for (uint32_t i = 0; i < count; ++i) {
    const VkSparseImageFormatProperties& p = entries[i].properties;
    // Each entry is labelled "Plane" and carries its own aspect mask, granularity and flags.
    log_line(stdout, "\tPlane %u:", i);
    log_line(stdout, "\t\taspectMask: %u", p.aspectMask);
    log_line(stdout, "\t\timageGranularity: %u %u %u", p.imageGranularity.width, p.imageGranularity.height,
             p.imageGranularity.depth);
    log_line(stdout, "\t\tflags: %u", p.flags);
  }
}

}  // namespace

// Runs every dump step in a fixed order and ends with an empty line. The step order sets the order
// of sections in the output.
void dump_device_information() {
  // Without the properties2 extension the KHR entry points cannot be relied on, so the whole dump
  // is skipped with a message on standard error instead of fetching them.
  if (!vulkan_state().device_info_available) {
    log_line(stderr, "Extension VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2 not found, will NOT dump device properties.");
    return;
  }
  const Functions fn = fetch_functions();
  const VkPhysicalDevice pd = vulkan_state().physical_device;
  dump_features(fn, pd);
  dump_properties(fn, pd);
  dump_driver_properties(fn, pd);
  dump_format_properties(fn, pd);
  dump_image_format_properties(fn, pd);
  dump_queue_families(fn, pd);
  dump_memory(fn, pd);
  dump_sparse(fn, pd);
  log_line(stdout, "%s", "");
}
