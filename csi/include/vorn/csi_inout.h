// Thin checked wrappers over buffered stdio streams.
#pragma once

#include <cstdint>
#include <cstdio>

using vorn_file = std::FILE*;

vorn_file vorn_inout_open(const char* path, const char* mode);
int vorn_inout_close(vorn_file file);
// Bytes read (0 at the end of the file), -1/-2/-3 for a bad argument, -4 when
// the read failed.
int vorn_inout_read(vorn_file file, void* buffer, std::uint32_t len);
int vorn_inout_write(vorn_file file, const void* data, std::uint32_t len);
int vorn_inout_seek(vorn_file file, long offset, int origin);
std::uint64_t vorn_inout_size(const char* path);

// Read sides open read-only, so read-only files can be read.
vorn_file vorn_txt_open_read(const char* path);  // "r"
int vorn_txt_read(vorn_file file, void* buffer, std::uint32_t len);
int vorn_txt_close_read(vorn_file file);
vorn_file vorn_txt_open_write(const char* path);   // "w+"
vorn_file vorn_txt_open_append(const char* path);  // "a+"
int vorn_txt_write(vorn_file file, const void* data, std::uint32_t len);
int vorn_txt_close_write(vorn_file file);

vorn_file vorn_bin_open_read(const char* path);  // "rb"
int vorn_bin_read(vorn_file file, void* buffer, std::uint32_t len);
int vorn_bin_close_read(vorn_file file);
vorn_file vorn_bin_open_write(const char* path);   // "wb+"
vorn_file vorn_bin_open_append(const char* path);  // "ab+"
int vorn_bin_write(vorn_file file, const void* data, std::uint32_t len);
int vorn_bin_close_write(vorn_file file);
