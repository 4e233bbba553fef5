// libpraxo: JSON values, reader, writer and paths for the ISP tuning stack.
// Objects keep member order; integers keep their sign kind (int64 or uint64).
// Nothing throws across this interface: every failure is a result code.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hemmet/ku_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A JSON value or a node inside one. Nodes are borrowed: a node stays valid
 * until its parent container is changed (member added or removed). */
typedef struct KuJsonValue KuJsonValue;
typedef struct KuJsonReader KuJsonReader;
typedef struct KuJsonWriter KuJsonWriter;

typedef enum KuJsonKind {
  KuJsonKind_null = 0,
  KuJsonKind_array = 1,
  KuJsonKind_object = 2,
  KuJsonKind_string = 3,
  KuJsonKind_boolean = 4,
  KuJsonKind_integer = 5,  /* signed 64-bit */
  KuJsonKind_unsigned = 6, /* unsigned 64-bit */
  KuJsonKind_float = 7,    /* double */
} KuJsonKind;

/* Writer flags: compact one-line output (2), invalid UTF-8 replaced by U+FFFD
 * instead of failing (4). indent is used when not compact. */
enum { KuJsonWriterFlag_compact = 2, KuJsonWriterFlag_replaceInvalid = 4 };
typedef struct KuJsonWriterSettings {
  uint32_t flags;
  uint32_t indent;
  uint32_t reserved[2];
} KuJsonWriterSettings;

/* Nesting deeper than this is refused by the reader (4). */
#define KU_JSON_MAX_DEPTH 64

KuCommonError KuJsonReader_open(KuJsonReader** reader);
KuCommonError KuJsonReader_parse(KuJsonReader* reader, const char* first, const char* end, KuJsonValue** root);
KuCommonError KuJsonReader_close(KuJsonReader** reader);

/* stringify stores a heap text (malloc); release it with KuJsonWriter_free. */
KuCommonError KuJsonWriter_open(const KuJsonWriterSettings* settings, KuJsonWriter** writer);
KuCommonError KuJsonWriter_stringify(KuJsonWriter* writer, const KuJsonValue* value, char** text);
void KuJsonWriter_free(char** text);
KuCommonError KuJsonWriter_close(KuJsonWriter** writer);

/* The node at a member path ("a/b"), created as null where missing; a null
 * value on the way becomes an object. 5 when a step is not an object. */
KuCommonError KuJsonPath(KuJsonValue* value, const char* path, KuJsonValue** node);

KuCommonError KuJsonValue_create(KuJsonKind kind, KuJsonValue** value);
KuCommonError KuJsonValue_create2(KuJsonKind kind, KuJsonValue* node);
KuCommonError KuJsonValue_clone(const KuJsonValue* source, KuJsonValue** copy);
KuCommonError KuJsonValue_delete(KuJsonValue** value);

KuJsonKind KuJsonValue_kind(const KuJsonValue* value);
/* Elements of an array, members of an object, 0 otherwise. */
uint64_t KuJsonValue_size(const KuJsonValue* value);
/* Element index of an array; index == size appends a null element. Null for
 * anything else (a null node becomes an empty array first). */
KuJsonValue* KuJsonValue_item(KuJsonValue* array, uint64_t index);
/* Member of an object, null when absent. */
KuJsonValue* KuJsonValue_member(KuJsonValue* object, const char* name);
/* Null, empty array and empty object are empty; scalars are not. */
bool KuJsonValue_isEmpty(const KuJsonValue* value);

/* Conversions; 6 when the value cannot be represented (wrong kind, fraction,
 * beyond range). Booleans read as 0 and 1; numbers as booleans by != 0. */
KuCommonError KuJsonValue_asBoolean(const KuJsonValue* value, bool* out);
KuCommonError KuJsonValue_asInteger(const KuJsonValue* value, int64_t* out);
KuCommonError KuJsonValue_asFloat(const KuJsonValue* value, double* out);
/* Text owned by the value; "" for anything but a string. */
const char* KuJsonValue_asString(const KuJsonValue* value);
KuCommonError KuJsonValue_itemAsBoolean(const KuJsonValue* array, uint64_t index, bool* out);
KuCommonError KuJsonValue_itemAsInteger(const KuJsonValue* array, uint64_t index, int64_t* out);
KuCommonError KuJsonValue_itemAsFloat(const KuJsonValue* array, uint64_t index, double* out);

KuCommonError KuJsonValue_assignAsBoolean(KuJsonValue* node, bool value);
KuCommonError KuJsonValue_assignAsInteger(KuJsonValue* node, int64_t value);
KuCommonError KuJsonValue_assignAsUnsigned(KuJsonValue* node, uint64_t value);
KuCommonError KuJsonValue_assignAsFloat(KuJsonValue* node, double value);
/* A 32-bit float written as the shortest decimal that reads back as it. */
KuCommonError KuJsonValue_assignAsFloat32(KuJsonValue* node, float value);
KuCommonError KuJsonValue_assignAsString(KuJsonValue* node, const char* text);

/* Moves *value into the array and deletes the emptied holder. */
KuCommonError KuJsonValue_addValueToArray(KuJsonValue* array, KuJsonValue** value);
/* Appends to node, turning a null node into an array first. */
KuCommonError KuJsonValue_addStringToArray(KuJsonValue* node, const char* text);
KuCommonError KuJsonValue_addIntegerToArray(KuJsonValue* node, int64_t value);
/* Removing an absent member succeeds. */
KuCommonError KuJsonValue_removeMemberFromObject(KuJsonValue* object, const char* name);

/* Display form of a text for trace lines: at most limit characters of it, with
 * "..." appended when it was longer; control characters become spaces.
 * Always zero-terminated within capacity. */
KuCommonError KuJsonUtility_shortenForDisplay(const char* first, const char* end, size_t limit, char* buffer,
                                              size_t capacity);

/* The double nearest to the float's shortest decimal form when that double
 * narrows back to the same float; the exact widening otherwise. */
double KuJsonUtility_floatToDouble(float value);

#ifdef __cplusplus
}
#endif
