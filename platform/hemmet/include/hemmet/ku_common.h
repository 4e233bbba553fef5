// libhemmet: common utilities of the ISP tuning stack (result codes, tracer,
// string compare, map, semaphore, message logger, base64, buffers, integer
// conversion). C linkage so any host can load it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t KuCommonError;

/* X(name, code, text) for every result code. */
#define KU_COMMON_ERRORS(X)                                                 \
  X(success, 0, "Success")                                                  \
  X(failure, 1, "Failure")                                                  \
  X(invalidArgument, 2, "Invalid argument")                                 \
  X(outOfMemory, 3, "Out of memory")                                        \
  X(invalidFormat, 4, "Invalid format")                                     \
  X(typeMismatch, 5, "Type mismatch")                                       \
  X(outOfRange, 6, "Out of range") /* also: key absent, nothing left */     \
  X(busy, 7, "Busy")                                                        \
  X(wrongState, 8, "Wrong state") /* driver not initialised or streaming */ \
  X(timeout, 9, "Timeout")                                                  \
  X(notSupported, 10, "Not supported") /* key unknown in a category */      \
  X(alreadyExists, 11, "Already exists")                                    \
  X(io, 12, "I/O error")                                                    \
  X(permissionDenied, 13, "Permission denied")                              \
  X(overflow, 14, "Overflow")                                               \
  X(wrongConfiguration, 15, "Wrong configuration")

#ifdef __cplusplus
#define KU_COMMON_ERROR_CONSTANT(name, code, text) inline constexpr KuCommonError KuCommonError_##name = code;
#else
#define KU_COMMON_ERROR_CONSTANT(name, code, text) enum { KuCommonError_##name = code };
#endif
KU_COMMON_ERRORS(KU_COMMON_ERROR_CONSTANT)
#undef KU_COMMON_ERROR_CONSTANT

/* Printable text of a result code ("Unknown error" for codes beyond the table). */
const char* KuCommonError_text(KuCommonError code);

/* Tracer: one line per call, written whole. Lines below the tracer's level are
 * dropped. Without a sink the lines go to standard error. */
typedef void (*KuCommonTracerSink)(void* user, uint32_t level, const char* line);
typedef struct KuCommonTracer KuCommonTracer;
#ifdef __cplusplus
extern KuCommonTracer KuCommonTracerHandle[1];
#else
/* C has no arrays of an incomplete type: the same exported object is declared
 * under a second name and KuCommonTracerHandle stands for its address, so C
 * and C++ hosts pass it alike. */
extern KuCommonTracer KuCommonTracerHandle_object __asm__("KuCommonTracerHandle");
#define KuCommonTracerHandle (&KuCommonTracerHandle_object)
#endif

void KuCommonTracer_print(KuCommonTracer* tracer, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void KuCommonTracer_setLevel(KuCommonTracer* tracer, uint32_t minimumLevel);
uint32_t KuCommonTracer_level(KuCommonTracer* tracer);
void KuCommonTracer_setSink(KuCommonTracer* tracer, KuCommonTracerSink sink, void* user);

/* Mode 1: exact, case-sensitive; mode 0: ASCII case-insensitive. The result
 * carries the answer in its lowest bit. Null texts equal nothing. */
uint32_t KuCommonString_equal(const char* a, const char* b, uint32_t mode);

/* Map from text to pointer. Adding a present key gives 11; a missing key 6. */
typedef struct KuCommonMap KuCommonMap;
KuCommonError KuCommonMap_open(KuCommonMap** map);
KuCommonError KuCommonMap_add(KuCommonMap* map, const char* key, void* value, uint32_t flags);
KuCommonError KuCommonMap_get(KuCommonMap* map, const char* key, void** value);
KuCommonError KuCommonMap_close(KuCommonMap** map);

/* Counting semaphore. Option 0 opens it available for one holder; a wait
 * timeout of 0 waits for ever. */
typedef struct KuCommonSemaphore KuCommonSemaphore;
KuCommonError KuCommonSemaphore_open(uint32_t options, KuCommonSemaphore** semaphore);
KuCommonError KuCommonSemaphore_wait(KuCommonSemaphore* semaphore, uint32_t timeoutMs);
KuCommonError KuCommonSemaphore_post(KuCommonSemaphore* semaphore);
KuCommonError KuCommonSemaphore_close(KuCommonSemaphore** semaphore);

/* Message logger: a FIFO of heap texts (malloc). messageSet takes the text over
 * and nulls the caller's pointer; messageGet hands the oldest back (the caller
 * frees it with free) or answers 6 when none is left. Thread-safe. */
typedef struct KuCommonLogger KuCommonLogger;
KuCommonError KuCommonLogger_open(KuCommonLogger** logger);
KuCommonError KuCommonLogger_messageSet(KuCommonLogger* logger, char** text);
KuCommonError KuCommonLogger_messageGet(KuCommonLogger* logger, char** text);
size_t KuCommonLogger_count(KuCommonLogger* logger);
KuCommonError KuCommonLogger_close(KuCommonLogger** logger);

/* Base64 (RFC 4648 alphabet, '=' padding). encode returns a zero-terminated
 * heap text; decode returns a heap block with one extra zero byte after the
 * data (so decoded text can be read as a C string), or null for a text that is
 * not base64. Both blocks are released with free. */
char* KuCommonBase64_encode(const void* bytes, size_t length, size_t* textLength);
uint8_t* KuCommonBase64_decode(const char* text, size_t textLength, size_t* length);

/* A byte buffer; owned says whether data is a heap block (malloc) to free. */
typedef struct KuCommonBuffer {
  uint8_t* data;
  size_t length;
  size_t capacity;
  uint8_t owned;
} KuCommonBuffer;
KuCommonError KuCommonBuffer_clear(KuCommonBuffer* buffer);

/* Element index of an integer array of width 1, 2, 4 or 8 bytes: read widened
 * to 64 bits (sign-extended when isSigned), or written with its low bytes.
 * A bad width reads 0 and writes nothing (2). */
int64_t KuCommonConvert_integer2Binary_(bool isSigned, const void* field, uint32_t width, uint64_t index);
KuCommonError KuCommonConvert_integer2Binary(void* field, uint32_t width, uint64_t index, int64_t value);

#ifdef __cplusplus
}
#endif
