// Inside libquoin: the shell record, tracing and messages, and the table-driven
// category handler that every shell_<block> file uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <type_traits>

#include "quoin/ku_shell.h"
#include "quoin/ku_shell_access.h"

struct KuShell {
  KuDatabase* database;
  KuDriver* driver;
  KuCommonLogger* logger;
  KuShellHook pendingAfter;
  void* pendingOwner;  // the record pendingAfter was deferred with
  bool pendingIsRead;  // the direction of the item that deferred it
  bool pendingDone;    // pendingAfter has run successfully since it was deferred
  bool pendingTried;   // pendingAfter has run at all since it was deferred
  KuShellHook lastBefore;
  uint64_t itemIndex;
  uint64_t itemCount;
  char name[8];
  KuCommonMap* map;
  KuJsonReader* reader;
  KuJsonWriter* writer;
  bool isRead;
  KuCommonSemaphore* semaphore;
};

namespace quoin {

// Runs a deferred push never tried by the end of a request array (its last items
// never reached an accessor). Returns the hook's code.
KuCommonError flushPending(KuShell* shell);
// Forgets the deferred hook, its record and direction (start of every call).
void clearPending(KuShell* shell);

// A heap text of the C library (strdup, malloc), freed when it goes.
struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using HeapText = std::unique_ptr<char, FreeText>;

// JSON questions answered with the board's JSON calls alone (shell_json.cpp).
// The text of a string node, "" for anything else (never null).
const char* textOf(const KuJsonValue* node);
// Whether the node is a string (an empty one included).
bool isText(const KuJsonValue* node);
// Whether the node is an array with at least one element.
bool isFilledArray(KuJsonValue* node);
// The kind of the root of a request text that the reader accepted.
enum class RootKind : uint8_t { object, array, other };
RootKind rootKindOf(const char* text);
// The double nearest to the float's shortest decimal form, so that a writer that
// prints doubles by their shortest form prints the float's ("0.1", not
// "0.10000000149011612"), and reading that text back narrows to the same float.
double shortestDouble(float value);

// Level-3 failure line "file:line: function(): text(code)"; returns code.
KuCommonError trace(const char* file, int line, const char* function, KuCommonError code);
// The same line at another level (0 for the ignored failures of refresh hooks).
void traceAt(uint32_t level, const char* file, int line, const char* function, KuCommonError code);
inline constexpr char kTraceFormat[] = "%s:%d: %s(): %s(%d)\n";
// How many of the first length bytes of a UTF-8 text to keep so that a cut
// there does not end inside a character.
size_t wholeCharacters(const char* text, size_t length);
// Formats a client message into a fresh 300-byte heap text and hands it to the logger.
KuCommonError message(KuShell* shell, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The client message a handler result is answered with (6, 8, 15), or null.
const char* codeMessage(KuCommonError code);

inline constexpr char kOutOfRange[] = "%s: Out of range";
inline constexpr char kNotInitialized[] = "%s: Driver is not initialized";
inline constexpr char kStreamingNeeded[] = "%s: Streaming needed, or data will come from cache not hardware";
inline constexpr char kCategoryUnknown[] = "%s: %s is never registered";
inline constexpr char kKeyUnknown[] = "%s: %s/%s is never registered";
inline constexpr char kReadDenied[] = "%s: Read permission denied";
inline constexpr char kWriteDenied[] = "%s: Write permission denied";
inline constexpr char kWrongConfiguration[] = "%s: Wrong configuration";

// How a key's field moves. Integers carry width and sign; arrays their dimensions.
enum class Move : uint8_t { boolean, integer, float32, text, files, statistics };

// Where a key's field lives: in the record, or in the entry chosen by an index field.
enum class Scope : uint8_t { record, entry };

struct Key {
  const char* name;
  Move move;
  Scope scope;
  bool isSigned;
  uint32_t width;  // integer bytes; text field size
  size_t offset;   // in the record, or in the entry
  uint64_t d1, d2, d3;
  KuShellHook before;
  KuShellHook after;
  uint64_t writeLimit;    // writes above this are refused with 6 (index and row-count keys)
  const char* mediaType;  // files
  KuShellStatistics statistics;
  size_t rowsFrom;  // rows moved = the uint8 field at this record offset (roiWindow), if rowsLimited
  bool rowsLimited;
  bool wholeText;  // a text that does not fit with its terminator is refused (6), not cut
};

// Indexed entries of a record: an index field and an array of entries.
struct Entries {
  size_t indexOffset;
  uint32_t indexWidth;
  size_t offset;
  size_t stride;
  uint64_t count;
};

struct Category {
  const char* text;
  std::span<const Key> keys;
  Entries entries;
  KuCommonError unknownKey;  // 10, or 0 where an unknown key stays silent
};

// The handler pattern: record from the database, key lookup, accessor with hooks.
KuCommonError handle(KuShell* shell, const Category& category, const char* key, KuJsonValue* value, const char* file,
                     int line, const char* function);

// Hook helpers: call the driver on a write (push) or on a read (refresh) only.
KuCommonError pushOnWrite(KuShell* shell, KuCommonError (*process)(KuDriver*), const char* file, int line,
                          const char* function);
KuCommonError refreshOnRead(KuShell* shell, KuCommonError (*statistics)(KuDriver*), const char* file, int line,
                            const char* function);

// A key row whose move, width, sign and dimensions follow the field's C type.
template <typename T>
constexpr Key describe(const char* name, Scope scope, size_t offset, KuShellHook before, KuShellHook after) {
  using Element = std::remove_all_extents_t<T>;
  Key key{};
  key.name = name;
  key.scope = scope;
  key.offset = offset;
  key.before = before;
  key.after = after;
  key.writeLimit = UINT64_MAX;
  if constexpr (std::is_same_v<Element, char>) {
    key.move = Move::text;
    key.width = sizeof(T);
  } else {
    key.move = std::is_same_v<Element, bool>       ? Move::boolean
               : std::is_floating_point_v<Element> ? Move::float32
                                                   : Move::integer;
    key.width = sizeof(Element);
    key.isSigned = std::is_signed_v<Element>;
    key.d1 = std::extent_v<T, 0>;
    key.d2 = std::extent_v<T, 1>;
    key.d3 = std::extent_v<T, 2>;
  }
  return key;
}

// Writes of values above limit are refused with 6 before they are stored.
constexpr Key limited(Key key, uint64_t limit) {
  key.writeLimit = limit;
  return key;
}

// Only the first rows, as many as the uint8 field at rowsOffset holds, are moved.
constexpr Key rowsFrom(Key key, size_t rowsOffset) {
  key.rowsFrom = rowsOffset;
  key.rowsLimited = true;
  return key;
}

// A text field whose meaning changes when it is cut (register address or value).
constexpr Key wholeText(Key key) {
  key.wholeText = true;
  return key;
}

constexpr Key files(const char* name, size_t countOffset, size_t buffersOffset, const char* mediaType,
                    KuShellHook before, KuShellHook after) {
  Key key = describe<uint64_t>(name, Scope::record, countOffset, before, after);
  key.move = Move::files;
  key.d1 = buffersOffset;
  key.mediaType = mediaType;
  return key;
}

constexpr Key statistics(const char* name, KuShellStatistics source, KuShellHook before, KuShellHook after) {
  Key key = describe<uint8_t>(name, Scope::record, 0, before, after);
  key.move = Move::statistics;
  key.statistics = source;
  return key;
}

}  // namespace quoin

#define KU_SHELL_TRACE(code) ::quoin::trace(__FILE_NAME__, __LINE__, __func__, (code))
#define KU_SHELL_PUSH(shell, process) ::quoin::pushOnWrite((shell), (process), __FILE_NAME__, __LINE__, __func__)
#define KU_SHELL_REFRESH(shell, statistics) \
  ::quoin::refreshOnRead((shell), (statistics), __FILE_NAME__, __LINE__, __func__)
#define KU_SHELL_HANDLE(shell, category, key, value) \
  ::quoin::handle((shell), (category), (key), (value), __FILE_NAME__, __LINE__, __func__)

// Key rows: a record field, or a field of the selected entry.
#define KU_KEY(name, Record, member, before, after) \
  ::quoin::describe<decltype(Record::member)>(name, ::quoin::Scope::record, offsetof(Record, member), before, after)
#define KU_ENTRY_KEY(name, Entry, member, before, after) \
  ::quoin::describe<decltype(Entry::member)>(name, ::quoin::Scope::entry, offsetof(Entry, member), before, after)
// The index field and the entry array of a record.
#define KU_ENTRIES(Record, indexMember, entriesMember)                                           \
  ::quoin::Entries {                                                                             \
    offsetof(Record, indexMember), sizeof(Record::indexMember), offsetof(Record, entriesMember), \
        sizeof(Record::entriesMember[0]), std::extent_v<decltype(Record::entriesMember)>         \
  }

// The push and refresh hooks of a block, named after and before in their trace lines.
#define KU_SHELL_PUSH_HOOK(process) \
  KuCommonError after(KuShell* shell, void*) { return KU_SHELL_PUSH(shell, process); }
#define KU_SHELL_REFRESH_HOOK(statistics) \
  KuCommonError before(KuShell* shell, void*) { return KU_SHELL_REFRESH(shell, statistics); }
// The exported handler of a category table.
#define KU_SHELL_HANDLER(handler, category)                                               \
  extern "C" KuCommonError handler(KuShell* shell, const char* key, KuJsonValue* value) { \
    return KU_SHELL_HANDLE(shell, category, key, value);                                  \
  }
