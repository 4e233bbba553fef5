#include "pipeline_cache.h"

#include "options.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

CacheData read_cache_file(const char* name) {
  // Opened without blocking, so that a named pipe without a writer cannot hang the run.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  File file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
  if (!file) {
    if (fd >= 0) close(fd);
    log_line(stderr, "Failed to open file for read");
    return {};
  }
  // Only a regular file has a size to read: a directory opens and seeks to a
  // bogus end, and a device or pipe has none.
  struct stat st {};
  if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
    log_line(stderr, "Failed to read pipeline cache from file");
    return {};
  }
  std::fseek(file.get(), 0, SEEK_END);
  const long end = std::ftell(file.get());
  std::fseek(file.get(), 0, SEEK_SET);
  const size_t size = end > 0 ? static_cast<size_t>(end) : 0;
  if (size > kMaxCacheFileSize) {
    log_line(stderr, "Pipeline cache file is larger than %zu bytes, not loaded", kMaxCacheFileSize);
    return {};
  }
  CacheData data{std::unique_ptr<unsigned char, FreeDeleter>(static_cast<unsigned char*>(std::malloc(size))), size};
  if (!data.bytes && size != 0) {
    log_line(stderr, "Failed alloc for pipeline cache data");
    return {};
  }
  if (size == 0 || std::fread(data.bytes.get(), size, 1, file.get()) != 1) {
    log_line(stderr, "Failed to read pipeline cache from file");
    return {};
  }
  return data;
}

void create_pipeline_cache(const char* load_name) {
  CacheData data;
  if (load_name[0] != '\0') data = read_cache_file(load_name);
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = data.size;
  info.pInitialData = data.bytes.get();
  vkCreatePipelineCache(vulkan_state().device, &info, nullptr, &vulkan_state().pipeline_cache);
}

void save_pipeline_cache(const char* save_name) {
  if (save_name[0] == '\0') return;
  File file(std::fopen(save_name, "wb"));
  if (!file) {
    log_line(stderr, "Failed to open file for write");
    return;
  }
  const VkDevice device = vulkan_state().device;
  const VkPipelineCache cache = vulkan_state().pipeline_cache;
  size_t size = 0;
  vkGetPipelineCacheData(device, cache, &size, nullptr);
  std::unique_ptr<unsigned char, FreeDeleter> bytes(static_cast<unsigned char*>(std::malloc(size)));
  if (!bytes) {
    log_line(stderr, "Failed alloc for pipeline cache data");
    return;
  }
  if (vkGetPipelineCacheData(device, cache, &size, bytes.get()) != VK_SUCCESS) {
    log_line(stderr, "Failed to get pipeline cache data");
    return;
  }
  // The data reaches the file only when the buffered stream is flushed, so a full
  // disk shows at the close, not at the write.
  const bool written = std::fwrite(bytes.get(), size, 1, file.get()) == 1;
  if (std::fclose(file.release()) != 0 || !written) log_line(stderr, "Failed to write pipeline cache to file");
}
