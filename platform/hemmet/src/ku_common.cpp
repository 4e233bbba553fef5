// libhemmet implementation.
#include "hemmet/ku_common.h"

#include <semaphore.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// lock guards all four fields. minimumLevel starts at 3, so levels 0 to 2 are dropped until
// setLevel lowers it.
struct KuCommonTracer {
  std::mutex lock;
  uint32_t minimumLevel = 3;
  KuCommonTracerSink sink = nullptr;
  void* user = nullptr;
};
// A one-element array, so C++ callers pass the name as a pointer. C reaches the same symbol
// through the header's __asm__ alias.
KuCommonTracer KuCommonTracerHandle[1];

struct KuCommonMap {
  // std::less<> is transparent, so get can search with a string_view without building a
  // std::string.
  std::map<std::string, void*, std::less<>> entries;
};

struct KuCommonSemaphore {
  // The semaphore is held on the heap by open, so the sem_t keeps one address from sem_init to
  // sem_destroy.
  sem_t semaphore;
};

struct KuCommonLogger {
  std::mutex lock;
  // Holds malloc'd texts owned by the logger until messageGet hands them back; close frees any
  // left.
  std::deque<char*> texts;
};

namespace {

// The X-macro emits the texts in table order. Since codes run 0 to 15 in that same order, each
// code is its own index.
#define KU_COMMON_ERROR_TEXT(name, code, text) text,
constexpr const char* kErrorTexts[] = {KU_COMMON_ERRORS(KU_COMMON_ERROR_TEXT)};
#undef KU_COMMON_ERROR_TEXT

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64Alphabet: returns 0 to 63, or -1 for any other byte, including '=' and
// whitespace.
int base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Both conversions accept only these widths and refuse every other.
bool validWidth(uint32_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

}  // namespace

extern "C" {

const char* KuCommonError_text(KuCommonError code) {
  // For example, code 12 gives "I/O error", and 16 or higher gives "Unknown error".
  return code < std::size(kErrorTexts) ? kErrorTexts[code] : "Unknown error";
}

void KuCommonTracer_print(KuCommonTracer* tracer, uint32_t level, const char* format, ...) {
  // A null tracer or format is dropped without output.
  if (!tracer || !format) return;
  // The lock is held through formatting and the sink call, so lines from different threads never
  // interleave. std::mutex is not recursive, so a sink must not call back into the same tracer.
  std::lock_guard guard(tracer->lock);
  // With the default level 3, a level-2 line is dropped and a level-3 line is printed.
  if (level < tracer->minimumLevel) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut, and the line stays zero-terminated. No newline is added,
  // so the line goes out exactly as formatted.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (tracer->sink) {
    tracer->sink(tracer->user, level, line);
  } else {
    std::fputs(line, stderr);
  }
}

void KuCommonTracer_setLevel(KuCommonTracer* tracer, uint32_t minimumLevel) {
  std::lock_guard guard(tracer->lock);
  tracer->minimumLevel = minimumLevel;
}

uint32_t KuCommonTracer_level(KuCommonTracer* tracer) {
  std::lock_guard guard(tracer->lock);
  return tracer->minimumLevel;
}

void KuCommonTracer_setSink(KuCommonTracer* tracer, KuCommonTracerSink sink, void* user) {
  std::lock_guard guard(tracer->lock);
  tracer->sink = sink;
  tracer->user = user;
}

uint32_t KuCommonString_equal(const char* a, const char* b, uint32_t mode) {
  // A null text compares unequal in both modes, even to another null.
  if (!a || !b) return 0;
  // Only mode 1 is exact; any other mode value, not just 0, takes the case-folding loop.
  if (mode == 1) return std::strcmp(a, b) == 0 ? 1 : 0;
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    // Only ASCII A to Z are folded; bytes from 0x80 upward are compared unchanged.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return 0;
  }
  // The texts are equal only if both end together. "abc" against "ABCD" stops with '\0' against
  // 'D' and gives 0.
  return *a == *b ? 1 : 0;
}

KuCommonError KuCommonMap_open(KuCommonMap** map) {
  if (!map) return KuCommonError_invalidArgument;
  *map = new (std::nothrow) KuCommonMap;
  return *map ? KuCommonError_success : KuCommonError_outOfMemory;
}

KuCommonError KuCommonMap_add(KuCommonMap* map, const char* key, void* value, uint32_t) {
  if (!map || !key) return KuCommonError_invalidArgument;
  try {
    // emplace never overwrites: a present key keeps its old value and gives alreadyExists (11).
    // The flags argument is ignored, and the key is copied into a std::string.
    return map->entries.emplace(key, value).second ? KuCommonError_success : KuCommonError_alreadyExists;
  } catch (...) {
    return KuCommonError_outOfMemory;
  }
}

KuCommonError KuCommonMap_get(KuCommonMap* map, const char* key, void** value) {
  if (!map || !key || !value) return KuCommonError_invalidArgument;
  auto found = map->entries.find(std::string_view(key));
  if (found == map->entries.end()) return KuCommonError_outOfRange;
  *value = found->second;
  return KuCommonError_success;
}

KuCommonError KuCommonMap_close(KuCommonMap** map) {
  if (!map) return KuCommonError_invalidArgument;
  // The map's entries are released, but the values they point to are not. A null *map passes,
  // since deleting null does nothing.
  delete *map;
  *map = nullptr;
  return KuCommonError_success;
}

KuCommonError KuCommonSemaphore_open(uint32_t options, KuCommonSemaphore** semaphore) {
  // Only option 0 is accepted.
  if (!semaphore || options != 0) return KuCommonError_invalidArgument;
  auto* made = new (std::nothrow) KuCommonSemaphore;
  if (!made) return KuCommonError_outOfMemory;
  // The initial count is 1 and the second argument is 0, so the semaphore is shared among threads
  // of one process only.
  if (sem_init(&made->semaphore, 0, 1) != 0) {
    delete made;
    return KuCommonError_failure;
  }
  *semaphore = made;
  return KuCommonError_success;
}

KuCommonError KuCommonSemaphore_wait(KuCommonSemaphore* semaphore, uint32_t timeoutMs) {
  if (!semaphore) return KuCommonError_invalidArgument;
  // Zero waits without limit, retrying after signal interruptions.
  if (timeoutMs == 0) {
    while (sem_wait(&semaphore->semaphore) != 0) {
      if (errno != EINTR) return KuCommonError_failure;
    }
    return KuCommonError_success;
  }
  timespec deadline{};
  // sem_timedwait takes an absolute CLOCK_REALTIME deadline. For 2500 ms the deadline gains 2 s
  // and 500,000,000 ns; if tv_nsec was 700,000,000 it reaches 1,200,000,000 and is normalised to
  // +1 s and 200,000,000.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // EINTR retries against the same deadline, so interruptions do not lengthen the total wait.
  while (sem_timedwait(&semaphore->semaphore, &deadline) != 0) {
    if (errno == ETIMEDOUT) return KuCommonError_timeout;
    if (errno != EINTR) return KuCommonError_failure;
  }
  return KuCommonError_success;
}

KuCommonError KuCommonSemaphore_post(KuCommonSemaphore* semaphore) {
  if (!semaphore) return KuCommonError_invalidArgument;
  // Every sem_post failure is reported as overflow.
  return sem_post(&semaphore->semaphore) == 0 ? KuCommonError_success : KuCommonError_overflow;
}

KuCommonError KuCommonSemaphore_close(KuCommonSemaphore** semaphore) {
  // Unlike KuCommonMap_close, a null *semaphore is rejected.
  if (!semaphore || !*semaphore) return KuCommonError_invalidArgument;
  sem_destroy(&(*semaphore)->semaphore);
  delete *semaphore;
  *semaphore = nullptr;
  return KuCommonError_success;
}

KuCommonError KuCommonLogger_open(KuCommonLogger** logger) {
  if (!logger) return KuCommonError_invalidArgument;
  *logger = new (std::nothrow) KuCommonLogger;
  return *logger ? KuCommonError_success : KuCommonError_outOfMemory;
}

KuCommonError KuCommonLogger_messageSet(KuCommonLogger* logger, char** text) {
  // A null *text is rejected, so the queue never holds null.
  if (!logger || !text || !*text) return KuCommonError_invalidArgument;
  std::lock_guard guard(logger->lock);
  try {
    // If push_back throws, *text is left untouched and the caller still owns the text.
    logger->texts.push_back(*text);
  } catch (...) {
    return KuCommonError_outOfMemory;
  }
  *text = nullptr;
  return KuCommonError_success;
}

KuCommonError KuCommonLogger_messageGet(KuCommonLogger* logger, char** text) {
  if (!logger || !text) return KuCommonError_invalidArgument;
  std::lock_guard guard(logger->lock);
  if (logger->texts.empty()) return KuCommonError_outOfRange;
  *text = logger->texts.front();
  logger->texts.pop_front();
  return KuCommonError_success;
}

size_t KuCommonLogger_count(KuCommonLogger* logger) {
  if (!logger) return 0;
  std::lock_guard guard(logger->lock);
  return logger->texts.size();
}

KuCommonError KuCommonLogger_close(KuCommonLogger** logger) {
  if (!logger || !*logger) return KuCommonError_invalidArgument;
  // Texts never fetched are released with free, matching their malloc ownership.
  for (char* text : (*logger)->texts) std::free(text);
  delete *logger;
  *logger = nullptr;
  return KuCommonError_success;
}

char* KuCommonBase64_encode(const void* bytes, size_t length, size_t* textLength) {
  // Null bytes are allowed only with length 0, which encodes to "" with textLength 0.
  if (!bytes && length) return nullptr;
  // The limit keeps length + 2 and outLength + 1 within size_t.
  if (length > (SIZE_MAX - 1) / 4 * 3 - 3) return nullptr;
  // The length is rounded up to whole groups: for example, 4 bytes need 8 characters.
  const size_t outLength = (length + 2) / 3 * 4;
  char* text = static_cast<char*>(std::malloc(outLength + 1));
  if (!text) return nullptr;
  const auto* in = static_cast<const uint8_t*>(bytes);
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    // Up to three bytes are packed into 24 bits, with absent bytes as zero. "Ma" (0x4d 0x61) gives
    // 0x4d6100, read as 6-bit digits 19, 22, 4, then padding, which is "TWE=".
    const uint32_t group =
        (uint32_t{in[i]} << 16) | (left > 1 ? uint32_t{in[i + 1]} << 8 : 0u) | (left > 2 ? uint32_t{in[i + 2]} : 0u);
    text[o++] = kBase64Alphabet[(group >> 18) & 63];
    text[o++] = kBase64Alphabet[(group >> 12) & 63];
    // '=' marks absent bytes, so the text length stays a multiple of 4.
    text[o++] = left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    text[o++] = left > 2 ? kBase64Alphabet[group & 63] : '=';
  }
  text[o] = '\0';
  if (textLength) *textLength = o;
  return text;
}

uint8_t* KuCommonBase64_decode(const char* text, size_t textLength, size_t* length) {
  // *length is zeroed first, so every failure leaves it at 0.
  if (length) *length = 0;
  if (!text && textLength) return nullptr;
  while (textLength && text[textLength - 1] == '=') --textLength;  // padding is optional
  // A remainder of 1 digit cannot form a byte; remainders of 2 and 3 digits give 1 and 2 bytes.
  if (textLength % 4 == 1) return nullptr;
  // The block has room for whole groups, up to 2 bytes from a partial group, and the trailing
  // zero. "TWE" gets 0*3+3 = 3 bytes: 2 data bytes and the zero.
  auto* out = static_cast<uint8_t*>(std::malloc(textLength / 4 * 3 + 3));
  if (!out) return nullptr;
  size_t o = 0;
  uint32_t group = 0;
  int bits = 0;
  for (size_t i = 0; i < textLength; ++i) {
    const int digit = base64Digit(static_cast<unsigned char>(text[i]));
    if (digit < 0) {
      std::free(out);
      return nullptr;
    }
    // Each digit adds 6 bits, and at 8 or more the top byte is emitted and only the remaining bits
    // are kept. For "TWE": 19, then 1238 emits 0x4d leaving 6, then 388 emits 0x61 leaving 0 in 2
    // bits, which are discarded.
    group = (group << 6) | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<uint8_t>(group >> bits);
      group &= (1u << bits) - 1;
    }
  }
  out[o] = 0;
  if (length) *length = o;
  return out;
}

KuCommonError KuCommonBuffer_clear(KuCommonBuffer* buffer) {
  if (!buffer) return KuCommonError_invalidArgument;
  // Only owned data is freed; borrowed data is simply detached.
  if (buffer->owned) std::free(buffer->data);
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->owned = 0;
  return KuCommonError_success;
}

int64_t KuCommonConvert_integer2Binary_(bool isSigned, const void* field, uint32_t width, uint64_t index) {
  if (!field || !validWidth(width)) return 0;
  // The element starts index * width bytes from field.
  const auto* at = static_cast<const uint8_t*>(field) + index * width;
  uint64_t raw = 0;
  std::memcpy(&raw, at, width);  // little-endian target: low bytes first
  // Sign extension fills the upper bits: at width 2, raw 0xFFFE with its top bit set becomes -2.
  // Width 8 needs no extension.
  if (width < 8 && isSigned && (raw >> (width * 8 - 1)) & 1u) raw |= ~uint64_t{0} << (width * 8);
  return static_cast<int64_t>(raw);
}

KuCommonError KuCommonConvert_integer2Binary(void* field, uint32_t width, uint64_t index, int64_t value) {
  if (!field || !validWidth(width)) return KuCommonError_invalidArgument;
  const auto raw = static_cast<uint64_t>(value);
  // Only the low width bytes are stored. At width 1, -1 stores 0xFF and 300 (0x12C) stores 0x2C.
  std::memcpy(static_cast<uint8_t*>(field) + index * width, &raw, width);
  return KuCommonError_success;
}

}  // extern "C"
