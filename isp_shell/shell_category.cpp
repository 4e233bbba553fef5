// The handler pattern shared by every category: the record from the database,
// the key found in the category's table, the accessor of the field's type.
#include <cstring>

#include "shell_internal.h"

namespace quoin {
namespace {

// Returns the first key whose name matches, or null. A duplicated name therefore makes the later
// entry unreachable.
const Key* findKey(const Category& category, const char* name) {
  for (const Key& key : category.keys) {
    if (KuCommonString_equal(name, key.name, 1) & 1u) return &key;
  }
  // Null here makes handle answer the category's own unknownKey error without a trace.
  return nullptr;
}

// A write of an index or row count beyond its table is refused before it is stored.
KuCommonError checkWriteLimit(const Key& key, KuJsonValue* value) {
  // Returns success when the value has no readable integer "current", leaving the accessor to
  // report the malformed request.
  KuJsonValue* current = nullptr;
  if (KuJsonPath(value, "current", &current)) return KuCommonError_success;  // the accessor reports it
  int64_t incoming = 0;
  if (KuJsonValue_asInteger(current, &incoming)) return KuCommonError_success;
  // The cast to unsigned makes a negative number huge, so it is refused as well. With a limit of
  // 7, a current of 8 or -1 returns outOfRange, while 7 passes.
  return static_cast<uint64_t>(incoming) > key.writeLimit ? KuCommonError_outOfRange : KuCommonError_success;
}

// A text that would lose its end in the field (no room for the terminator) is
// refused before anything is stored.
KuCommonError checkWholeText(const Key& key, KuJsonValue* value) {
  KuJsonValue* current = KuJsonValue_member(value, "current");
  if (!isText(current)) return KuCommonError_success;
  // A text whose length equals the width is refused, since the terminator needs a byte. With width
  // 8, "abcdefg" (7) passes and "abcdefgh" (8) returns outOfRange.
  return std::strlen(textOf(current)) >= key.width ? KuCommonError_outOfRange : KuCommonError_success;
}

KuCommonError moveField(KuShell* shell, void* record, uint8_t* base, const Key& key, uint64_t rows,
                        KuJsonValue* value) {
  // base is the record, or the selected table entry for entry keys. The field offset is added to
  // it.
  void* field = base + key.offset;
  // The rank is the highest dimension set. For example, d1=4, d2=3, d3=0 gives rank 2, and no
  // dimensions gives a scalar.
  const int rank = key.d3 ? 3 : key.d2 ? 2 : key.d1 ? 1 : 0;
  switch (key.move) {
    case Move::boolean:
      return KuShellAccess_bool(shell, record, value, static_cast<bool*>(field), key.before, key.after);
    case Move::text:
      return KuShellAccess_string(shell, record, value, static_cast<char*>(field), key.width, key.before, key.after);
    case Move::statistics:
      return KuShellAccess_statistics(shell, record, value, key.statistics, key.before, key.after);
    // For file keys, d1 holds the offset of the buffer pointer and is added to record, not base.
    // field is the count.
    case Move::files:
      return KuShellAccess_files(shell, record, value, static_cast<uint64_t*>(field),
                                 reinterpret_cast<KuCommonBuffer**>(static_cast<uint8_t*>(record) + key.d1),
                                 key.mediaType, key.before, key.after);
    case Move::float32: {
      auto* floats = static_cast<float*>(field);
      if (rank == 0) return KuShellAccess_float(shell, record, value, floats, key.before, key.after);
      if (rank == 1) return KuShellAccess_floats(shell, record, value, floats, rows, key.before, key.after);
      // Any float field of rank 2 or above is moved as two-dimensional using rows and d2.
      return KuShellAccess_floats22(shell, record, value, floats, rows, key.d2, key.before, key.after);
    }
    case Move::integer:
      switch (rank) {
        case 0:
          return KuShellAccess_integer(shell, record, value, key.isSigned, field, key.width, key.before, key.after);
        case 1:
          return KuShellAccess_integers(shell, record, value, key.isSigned, field, key.width, rows, key.before,
                                        key.after);
        case 2:
          return KuShellAccess_integers22(shell, record, value, key.isSigned, field, key.width, rows, key.d2,
                                          key.before, key.after);
        default:
          return KuShellAccess_integers33(shell, record, value, key.isSigned, field, key.width, rows, key.d2, key.d3,
                                          key.before, key.after);
      }
  }
  // Returned only for a move kind that no case above handles.
  return KuCommonError_notSupported;
}

}  // namespace

// Looks up the category's record, resolves the key, selects the entry and row count, and checks
// writes. Only then does it call the type's accessor, so a refused write leaves the record
// untouched.
KuCommonError handle(KuShell* shell, const Category& category, const char* keyText, KuJsonValue* value,
                     const char* file, int line, const char* function) {
  void* record = nullptr;
  KuCommonError result = KuDatabase_query(shell->database, category.text, &record);
  // A failed database query is returned with a trace before any key lookup.
  if (result) return trace(file, line, function, result);
  const Key* key = findKey(category, keyText);
  if (!key) return category.unknownKey;

  auto* base = static_cast<uint8_t*>(record);
  if (key->scope == Scope::entry) {
    const Entries& entries = category.entries;
    const auto index = static_cast<uint64_t>(
        KuCommonConvert_integer2Binary_(false, base + entries.indexOffset, entries.indexWidth, 0));
    // This check guards stored indexes, even though tableIndex writes are already capped.
    if (index >= entries.count) return trace(file, line, function, KuCommonError_outOfRange);
    // For example, with offset 16, stride 40 and index 2, base moves 96 bytes into the record.
    base += entries.offset + index * entries.stride;
  }
  uint64_t rows = key->d1;
  if (key->rowsLimited) {
    // The row count is a single byte of the record. A value above the declared d1 rows returns
    // outOfRange before any access.
    rows = static_cast<uint8_t*>(record)[key->rowsFrom];
    if (rows > key->d1) return trace(file, line, function, KuCommonError_outOfRange);
  }
  // UINT64_MAX marks keys with no write limit. Reads skip this check, as they do the text check
  // below.
  if (!shell->isRead && key->writeLimit != UINT64_MAX) {
    result = checkWriteLimit(*key, value);
    if (result) return trace(file, line, function, result);
  }
  if (!shell->isRead && key->wholeText) {
    result = checkWholeText(*key, value);
    if (result) return trace(file, line, function, result);
  }
  // Every accessor gets the same before and after hooks and shell. Its error is traced here.
  result = moveField(shell, record, base, *key, rows, value);
  if (result) return trace(file, line, function, result);
  return KuCommonError_success;
}

KuCommonError pushOnWrite(KuShell* shell, KuCommonError (*process)(KuDriver*), const char* file, int line,
                          const char* function) {
  // Reads return success without calling the driver, so the push only follows writes.
  if (shell->isRead) return KuCommonError_success;
  const KuCommonError result = process(shell->driver);
  return result ? trace(file, line, function, result) : KuCommonError_success;
}

KuCommonError refreshOnRead(KuShell* shell, KuCommonError (*statistics)(KuDriver*), const char* file, int line,
                            const char* function) {
  // Writes skip the refresh, so only reads pull fresh statistics from the driver.
  if (!shell->isRead) return KuCommonError_success;
  const KuCommonError result = statistics(shell->driver);
  return result ? trace(file, line, function, result) : KuCommonError_success;
}

}  // namespace quoin
