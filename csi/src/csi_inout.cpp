// Checked wrappers over buffered stdio streams.
#include "vorn/csi_inout.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vorn/csi_util.h"

// Wraps stdio file handles with argument checks and error messages. Each text and binary helper at
// the end only picks an fopen mode and forwards to open, read, write or close. vorn_inout_open
// refuses directories and leaves the reason for a failed open in errno. Read and write return the
// byte count or a negative code: -1 for a null handle, -2 for a null buffer, -3 for zero length,
// and for read also -4 when the stream reports an error with nothing read.
vorn_file vorn_inout_open(const char* path, const char* mode) {
  if (!path) {
    VORN_PRINT("***Error, invalid file name!\n");
    return nullptr;
  }
  vorn_file file = std::fopen(path, mode);
  // errno is taken now because the fclose and print below may change it.
  int err = file ? 0 : errno;
  struct stat st {};
  // A directory opens fine for reading but yields no data: refuse it here.
  if (file && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    file = nullptr;
    err = EISDIR;
  }
  if (!file) {
    VORN_PRINT("***Error, fail to open '%s'!\n", path);
    errno = err;  // the caller may tell why
  }
  return file;
}

int vorn_inout_close(vorn_file file) {
  if (!file) {
    VORN_PRINT("***Error, invalid file handle!\n");
    return -1;
  }
  // Returns 0 for any non-null handle, whatever fclose reports.
  std::fclose(file);
  return 0;
}

int vorn_inout_read(vorn_file file, void* buffer, std::uint32_t len) {
  if (!file) {
    VORN_PRINT("***Error, invalid file handle!\n");
    return -1;
  }
  if (!buffer) {
    VORN_PRINT("***Error, invalid write pointer!\n");
    return -2;
  }
  if (len == 0) {
    VORN_PRINT("***Error, invalid len=%d!\n", 0);
    return -3;
  }
  // A short count with no stream error means the end of the file was reached.
  const std::size_t n = std::fread(buffer, 1, len, file);
  // A failed read must not pass for the end of the file: the caller would
  // treat a cut-off input as complete.
  if (n == 0 && std::ferror(file)) {
    VORN_PRINT("***Error, read failed: %s!\n", std::strerror(errno));
    return -4;
  }
  return static_cast<int>(n);
}

int vorn_inout_write(vorn_file file, const void* data, std::uint32_t len) {
  if (!file) {
    VORN_PRINT("***Error, invalid file handle!\n");
    return -1;
  }
  if (!data) {
    VORN_PRINT("***Error, invalid data pointer!\n");
    return -2;
  }
  if (len == 0) {
    VORN_PRINT("***Error, invalid len=%d!\n", 0);
    return -3;
  }
  // A short count is returned as is for a partial write.
  return static_cast<int>(std::fwrite(data, 1, len, file));
}

int vorn_inout_seek(vorn_file file, long offset, int origin) {
  if (!file) return -1;
  // Returns 0 for any non-null handle, whatever fseek reports.
  std::fseek(file, offset, origin);
  return 0;
}

std::uint64_t vorn_inout_size(const char* path) {
  struct stat st {};
  // Gives 0 both for a missing or null path and for an empty file.
  if (!path || stat(path, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

vorn_file vorn_txt_open_read(const char* path) { return vorn_inout_open(path, "r"); }
int vorn_txt_read(vorn_file file, void* buffer, std::uint32_t len) { return vorn_inout_read(file, buffer, len); }
int vorn_txt_close_read(vorn_file file) { return vorn_inout_close(file); }
// w+ truncates an existing file; a+ sends every write to the end.
vorn_file vorn_txt_open_write(const char* path) { return vorn_inout_open(path, "w+"); }
vorn_file vorn_txt_open_append(const char* path) { return vorn_inout_open(path, "a+"); }
int vorn_txt_write(vorn_file file, const void* data, std::uint32_t len) { return vorn_inout_write(file, data, len); }
int vorn_txt_close_write(vorn_file file) { return vorn_inout_close(file); }

// The b modes turn off text translation on platforms that have it.
vorn_file vorn_bin_open_read(const char* path) { return vorn_inout_open(path, "rb"); }
int vorn_bin_read(vorn_file file, void* buffer, std::uint32_t len) { return vorn_inout_read(file, buffer, len); }
int vorn_bin_close_read(vorn_file file) { return vorn_inout_close(file); }
vorn_file vorn_bin_open_write(const char* path) { return vorn_inout_open(path, "wb+"); }
vorn_file vorn_bin_open_append(const char* path) { return vorn_inout_open(path, "ab+"); }
int vorn_bin_write(vorn_file file, const void* data, std::uint32_t len) { return vorn_inout_write(file, data, len); }
int vorn_bin_close_write(vorn_file file) { return vorn_inout_close(file); }
