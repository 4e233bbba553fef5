// Print routine, hex dump, version banner, log file and shell command execution
// of the CSI library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest line the print routine formats in one go; longer text is cut and
// still ends with a line feed.
inline constexpr std::size_t VORN_CSI_PRINT_MAX = 4096;
inline constexpr const char* VORN_CSI_VERSION = "V0.87";
inline constexpr const char* VORN_CSI_DEFAULT_LOG = "./lorrel.log";
inline constexpr std::uint64_t VORN_CSI_LOG_ROLLOVER = 0xA00000;  // 10 MiB
inline constexpr std::size_t VORN_CSI_PATH_MAX = 127;             // plus the NUL

// func null and line 0: bare text; func null and line != 0: time prefix only;
// func given: "[sec.usec] func(line): " prefix.
void vorn_csi_util_print(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Writes already formatted text (one or more whole lines) without a prefix to
// standard output and the log file, exactly like a prefix-less print.
void vorn_csi_util_write_text(const char* text, std::size_t len);

#define VORN_PRINT(...) vorn_csi_util_print(__func__, __LINE__, __VA_ARGS__)
// For helpers whose messages belong to the operation that called them.
#define VORN_PRINT_AS(name, ...) vorn_csi_util_print(name, __LINE__, __VA_ARGS__)
#define VORN_TEXT(...) vorn_csi_util_print(nullptr, 0, __VA_ARGS__)

void vorn_csi_util_hexdump(const char* title, const void* data, int size);
int vorn_util_show_version();
int vorn_csi_util_init(const char* log_folder, const char* log_name);
int vorn_csi_util_deinit();
// errno of the first failed write or close of the current (or last closed) log
// file, 0 when every line reached it.
int vorn_csi_util_log_error();

// Runs `command` through popen, reads at most `size` bytes of its output into
// `out` (which must hold size + 1 bytes) and terminates it; returns the count
// or -1 when the command cannot be started. `command` and `out` may alias.
int vorn_csi_util_execute(const char* command, char* out, int size);

// Runs a command through system() after flushing standard output.
int vorn_csi_util_system(const char* command);

// Makes `text` one word for the POSIX shell that the shell takes literally: a
// non-empty text of letters, digits and ._-/ is returned unchanged, anything
// else is quoted ('...' with embedded quotes escaped).
std::string vorn_shell_quote(std::string_view text);
