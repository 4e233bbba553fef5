// Pipeline cache seeded from and saved to a file holding exactly the driver's cache data.
#pragma once

#include "vk_context.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct CacheData {
  std::unique_ptr<unsigned char, FreeDeleter> bytes;
  size_t size = 0;
};

// Largest cache file that is loaded. A driver's cache for this scene is a few
// hundred kilobytes at most; anything far beyond it is not a cache of ours and
// is refused before any memory is allocated for it.
inline constexpr size_t kMaxCacheFileSize = size_t{64} << 20;

// Reads the whole file; on failure prints the reason and returns no data.
CacheData read_cache_file(const char* name);
// Creates the pipeline cache, seeded from `load_name` when it is not empty.
void create_pipeline_cache(const char* load_name);
// Writes the cache data to `save_name` when it is not empty; failures are reported only.
void save_pipeline_cache(const char* save_name);
