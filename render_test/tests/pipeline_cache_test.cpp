#include "pipeline_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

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

Read read_capturing(const std::string& name) {
    testing::internal::CaptureStderr();
    CacheData data = read_cache_file(name.c_str());
    return {std::move(data), testing::internal::GetCapturedStderr()};
}

TEST(CacheFile, ReadsTheWholeFileAsIs) {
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
    const std::string fifo = empty + ".fifo";  // no writer: opening it must not wait for one
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string name;
        const char* err;
    } cases[] = {
        {"/nonexistent/plinthar.pcache", "Failed to open file for read\n"},
        {empty, "Failed to read pipeline cache from file\n"},
        {"/tmp", "Failed to read pipeline cache from file\n"},
        {"/dev/zero", "Failed to read pipeline cache from file\n"},
        {fifo, "Failed to read pipeline cache from file\n"},
    };
    for (const auto& c : cases) {
        const Read r = read_capturing(c.name);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.data.size, 0u);
        EXPECT_EQ(r.data.bytes, nullptr);
    }
    std::remove(empty.c_str());
    std::remove(fifo.c_str());
}

}  // namespace
