/*
 * Tests read_cache_file, which loads a pipeline cache file into a CacheData holding the bytes and
 * their size. A readable file is returned whole and unchanged. A failure prints one line to
 * standard error and leaves size zero and bytes null; this covers a missing, empty, directory,
 * device, fifo or oversized file. A file of exactly kMaxCacheFileSize is still loaded.
 */
#include "pipeline_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

// Creates a uniquely named file under /tmp with the given contents and returns its name; the
// caller must remove it.
std::string temp_file(const char* contents, size_t size) {
  char name[] = "/tmp/plinthar-cache-XXXXXX";
  const int fd = mkstemp(name);
  if (size && write(fd, contents, size) != static_cast<ssize_t>(size)) ADD_FAILURE() << "short write";
  close(fd);
  return name;
}

struct Read {
  CacheData data;
  std::string err;
};

// Standard error is captured around the call so each case can check the exact message.
Read read_capturing(const std::string& name) {
  testing::internal::CaptureStderr();
  CacheData data = read_cache_file(name.c_str());
  return {std::move(data), testing::internal::GetCapturedStderr()};
}

TEST(CacheFile, ReadsTheWholeFileAsIs) {
  // sizeof also counts the array's terminator, so the read must return every one of those bytes
  // unchanged.
  const char bytes[] = "\x20\0\0\0\x01\0\0\0 driver data \xff";
  const std::string name = temp_file(bytes, sizeof bytes);
  const Read r = read_capturing(name);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.data.size, sizeof bytes);
  EXPECT_EQ(std::memcmp(r.data.bytes.get(), bytes, sizeof bytes), 0);
  std::remove(name.c_str());
}

TEST(CacheFile, FailuresLeaveNoData) {
  const std::string empty = temp_file("", 0);
  // Sparse files: no disk space is used, the size alone decides.
  const std::string at_limit = temp_file("", 0);
  const std::string too_big = temp_file("", 0);
  ASSERT_EQ(truncate(at_limit.c_str(), kMaxCacheFileSize), 0);
  ASSERT_EQ(truncate(too_big.c_str(), kMaxCacheFileSize + 1), 0);
  // The name is derived from the unique empty file's name, so it cannot clash with another run.
  const std::string fifo = empty + ".fifo";  // no writer: opening it must not wait for one
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The directory, the endless device and the writerless fifo all open but fail as reads, so each
  // reports the read error rather than the open error.
  const struct {
    std::string name;
    const char* err;
  } cases[] = {
      {"/nonexistent/plinthar.pcache", "Failed to open file for read\n"},
      {empty, "Failed to read pipeline cache from file\n"},
      {"/tmp", "Failed to read pipeline cache from file\n"},
      {"/dev/zero", "Failed to read pipeline cache from file\n"},
      {fifo, "Failed to read pipeline cache from file\n"},
      {too_big, "Pipeline cache file is larger than 67108864 bytes, not loaded\n"},
  };
  for (const auto& c : cases) {
    const Read r = read_capturing(c.name);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.data.size, 0u);
    EXPECT_EQ(r.data.bytes, nullptr);
  }
  // The limit itself is still loaded, whole.
  const Read r = read_capturing(at_limit);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.data.size, kMaxCacheFileSize);
  // Every file this test created is removed, including the fifo.
  for (const std::string& name : {empty, fifo, at_limit, too_big}) std::remove(name.c_str());
}

}  // namespace
