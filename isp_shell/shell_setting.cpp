// "ST": the whole tuning database as JSON files (export on read, import on
// write), a one-shot reset, and the protocol number.
#include <cstdlib>
#include <cstring>

#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseSetting;

// Clears each buffer in index order and stops at the first failure, leaving the array and count as
// they were; only when all clear is the array freed and the record left with no buffers. A null
// array goes straight to that reset.
KuCommonError releaseSettings(Record* record) {
  for (uint64_t i = 0; record->settings && i < record->settingCount; ++i) {
    const KuCommonError result = KuCommonBuffer_clear(&record->settings[i]);
    if (result) return result;
  }
  std::free(record->settings);
  record->settings = nullptr;
  record->settingCount = 0;
  return KuCommonError_success;
}

// Read: serialise the database into buffer 0.
KuCommonError before(KuShell* shell, void* owner) {
  if (!shell->isRead) return KuCommonError_success;
  auto* record = static_cast<Record*>(owner);
  // One zeroed buffer is made on the first read; a read only ever fills buffer 0.
  if (!record->settings) {
    record->settings = static_cast<KuCommonBuffer*>(std::calloc(1, sizeof(KuCommonBuffer)));
    if (!record->settings) return KU_SHELL_TRACE(KuCommonError_outOfMemory);
    record->settingCount = 1;
  }
  KuCommonBuffer& buffer = record->settings[0];
  KuCommonError result = KuCommonBuffer_clear(&buffer);
  if (!result) result = KuDatabase_serialize(shell->database, &buffer);
  if (result) return KU_SHELL_TRACE(result);
  // length is the text length of what serialize left, terminator excluded, or 0 when no data was
  // produced.
  buffer.length = buffer.data ? std::strlen(reinterpret_cast<const char*>(buffer.data)) : 0;
  buffer.owned = 1;
  return KuCommonError_success;
}

// Write: load every file in order. Any item: release the buffers.
KuCommonError after(KuShell* shell, void* owner) {
  auto* record = static_cast<Record*>(owner);
  // On a write each buffer is parsed in order and the first failure returns at once, before the
  // release below, so the buffers stay until after runs again.
  for (uint64_t i = 0; !shell->isRead && i < record->settingCount; ++i) {
    const KuCommonError result =
        KuDatabase_parse(shell->database, reinterpret_cast<const char*>(record->settings[i].data));
    if (result) return KU_SHELL_TRACE(result);
  }
  // Runs on reads too, so the text serialized by before is freed once this item is done.
  const KuCommonError result = releaseSettings(record);
  return result ? KU_SHELL_TRACE(result) : KuCommonError_success;
}

KuCommonError afterReset(KuShell* shell, void* owner) {
  auto* record = static_cast<Record*>(owner);
  if (shell->isRead || !record->isReset) return KuCommonError_success;
  const KuCommonError result = KuDatabase_reset(shell->database);
  if (result) return KU_SHELL_TRACE(result);
  // Cleared only after KuDatabase_reset succeeds, so a later read shows false and a failed reset
  // leaves it true.
  record->isReset = false;
  return KuCommonError_success;
}

constexpr quoin::Key kKeys[] = {
    quoin::files("setting", offsetof(Record, settingCount), offsetof(Record, settings), "text/json", before, after),
    KU_KEY("isReset", Record, isReset, nullptr, afterReset),
    KU_KEY("protocol", Record, protocol, nullptr, nullptr),
};
constexpr quoin::Category kCategory{"ST", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellSetting_process, kCategory)
