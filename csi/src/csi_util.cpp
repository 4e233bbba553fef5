// Print routine, hex dump, version banner, log file and command execution.
#include "vorn/csi_util.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vorn/csi_inout.h"

namespace {

struct util_state {
  // Set before a capture session starts its receive thread and cleared after
  // it stopped; atomic so a late reader never sees a torn value.
  std::atomic<vorn_file> log_file{nullptr};
  // errno of the first failed write or close of the log file since it was
  // opened; such a failure cannot be printed (it would recurse).
  std::atomic<int> log_error{0};
};
util_state g_util;

constexpr int kHexLine = 128;
constexpr int kHexCharColumn = 78;
constexpr int kHexTail = 70;

void note_log_error(int err) {
  int none = 0;
  g_util.log_error.compare_exchange_strong(none, err ? err : EIO);
}

void emit(const char* text, std::size_t len) {
  if (len == 0) return;
  std::fwrite(text, 1, len, stdout);
  if (vorn_file log = g_util.log_file.load(std::memory_order_acquire)) {
    const int saved = errno;
    errno = 0;
    const int written = vorn_txt_write(log, text, static_cast<std::uint32_t>(len));
    if (written < 0 || static_cast<std::size_t>(written) != len) note_log_error(errno);
    errno = saved;
  }
}

}  // namespace

void vorn_csi_util_write_text(const char* text, std::size_t len) {
  if (text) emit(text, len);
}

void vorn_csi_util_print(const char* func, int line, const char* fmt, ...) {
  char buf[VORN_CSI_PRINT_MAX];
  std::size_t used = 0;
  if (func || line) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    int n = func ? std::snprintf(buf, sizeof buf, "[%ld.%06ld] %s(%d): ", static_cast<long>(tv.tv_sec),
                                 static_cast<long>(tv.tv_usec), func, line)
                 : std::snprintf(buf, sizeof buf, "[%ld.%06ld] ", static_cast<long>(tv.tv_sec),
                                 static_cast<long>(tv.tv_usec));
    used = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1);
  }
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + used, sizeof buf - used, fmt, ap);
    va_end(ap);
    if (n > 0) {
      if (used + static_cast<std::size_t>(n) >= sizeof buf) {
        used = sizeof buf - 1;  // cut: keep the line ending
        buf[used - 1] = '\n';
      } else {
        used += static_cast<std::size_t>(n);
      }
    }
  }
  emit(buf, used);
}

void vorn_csi_util_hexdump(const char* title, const void* data, int size) {
  if (title && *title) vorn_csi_util_print(nullptr, 0, "%s(%d):\n", title, size);
  if (!data || size <= 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  char line[kHexLine];
  std::memset(line, ' ', sizeof line);
  int pos = 0;
  auto finish_line = [&] {
    line[pos] = ' ';  // NUL left by the last hex field
    line[pos + kHexTail] = '\0';
    vorn_csi_util_print(nullptr, 0, "%s\n", line);
    std::memset(line, ' ', sizeof line);
    pos = 0;
  };
  for (int i = 0; i < size; ++i) {
    if (i % 16 == 0) pos += std::snprintf(line + pos, sizeof line - pos, "  %04x: ", i);
    pos += std::snprintf(line + pos, sizeof line - pos, "%02x ", bytes[i]);
    unsigned char c = bytes[i];
    line[kHexCharColumn + i % 16] = (c < 32 || c > 126) ? '.' : static_cast<char>(c);
    if (i % 16 == 15) finish_line();
  }
  if (size % 16) finish_line();
}

int vorn_util_show_version() {
  VORN_PRINT(
      "\n***********************************************\n***        VORN CIS MODULE %s \t    "
      "***\n***********************************************\nsizeof(int)=%d, sizeof(long)=%d -> %d-bit "
      "system\n\n",
      VORN_CSI_VERSION, static_cast<int>(sizeof(int)), static_cast<int>(sizeof(long)),
      static_cast<int>(8 * sizeof(long)));
  return 0;
}

namespace {

// Opens (or continues) the log file at folder/name; null when it cannot be
// opened. `path` receives the path tried.
vorn_file open_log(const char* log_folder, const char* name, std::string& path) {
  path = name;
  if (log_folder) {
    // The folder limit is that of the plain command text "mkdir -p <folder>";
    // the quotes that keep the shell off the name do not count against it.
    constexpr std::string_view kMkdir = "mkdir -p ";
    if (kMkdir.size() + std::strlen(log_folder) <= VORN_CSI_PATH_MAX) {
      vorn_csi_util_system((std::string(kMkdir) + vorn_shell_quote(log_folder)).c_str());
    }
    path = std::string(log_folder) + "/" + name;
  }
  if (path.size() > VORN_CSI_PATH_MAX) return nullptr;
  return vorn_inout_size(path.c_str()) <= VORN_CSI_LOG_ROLLOVER ? vorn_txt_open_append(path.c_str())
                                                                : vorn_txt_open_write(path.c_str());
}

}  // namespace

int vorn_csi_util_init(const char* log_folder, const char* log_name) {
  const char* name = (log_name && *log_name) ? log_name : VORN_CSI_DEFAULT_LOG;
  g_util.log_error = 0;
  vorn_file file = nullptr;
  std::string path;
  try {
    file = open_log(log_folder, name, path);
  } catch (const std::bad_alloc&) {
    VORN_PRINT("***Error, can't open log file '%s%s%s': out of memory\n", log_folder ? log_folder : "",
               log_folder ? "/" : "", name);
    return -1;
  }
  if (!file) {
    VORN_PRINT("***Error, can't open log file '%s'\n", path.c_str());
    return -1;
  }
  vorn_inout_seek(file, 0, SEEK_END);
  if (vorn_file old = g_util.log_file.exchange(file)) vorn_txt_close_write(old);
  return 0;
}

int vorn_csi_util_deinit() {
  vorn_file file = g_util.log_file.exchange(nullptr);
  if (!file) return 0;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) note_log_error(errno);
  return vorn_txt_close_write(file);
}

int vorn_csi_util_log_error() { return g_util.log_error.load(); }

int vorn_csi_util_execute(const char* command, char* out, int size) {
  VORN_PRINT("try to exec command='%s'\n", command ? command : "");
  std::fflush(stdout);
  std::FILE* pipe = command ? popen(command, "r") : nullptr;
  if (!pipe) {
    int err = command ? errno : EINVAL;
    VORN_PRINT("popen failed, errno=%d(%s)\n", err, std::strerror(err));
    return -1;
  }
  std::size_t got = (out && size > 0) ? std::fread(out, 1, static_cast<std::size_t>(size), pipe) : 0;
  if (out) out[got] = '\0';
  VORN_PRINT("will exit with ret=%d!\n", static_cast<int>(got));
  pclose(pipe);
  return static_cast<int>(got);
}

int vorn_csi_util_system(const char* command) {
  std::fflush(stdout);
  return std::system(command);
}

namespace {

// Letters, digits and ._-/ mean nothing to the shell: such a word goes out as it is.
bool shell_plain(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '/';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string vorn_shell_quote(std::string_view text) {
  if (shell_plain(text)) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}
