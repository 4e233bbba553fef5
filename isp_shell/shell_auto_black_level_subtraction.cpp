// "ABLS": automatic black level subtraction, one table entry per tableIndex.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoBlackLevelSubtraction;
using Entry = KuDatabaseAutoBlackLevelSubtractionEntry;

// Writes here are pushed through the black level subtraction driver's process call, the same call
// the plain "BLS" category uses.
KU_SHELL_PUSH_HOOK(KuDriverBlackLevelSubtraction_process)

constexpr quoin::Key kKeys[] = {
    quoin::limited(KU_KEY("tableIndex", Record, tableIndex, nullptr, after), KU_DATABASE_TABLE_ENTRIES - 1),
    KU_ENTRY_KEY(":bls", Entry, bls, nullptr, after),
    KU_ENTRY_KEY(":gains", Entry, gains, nullptr, after),
};
// Only ":bls" and ":gains" are per-entry. Both read and write table[tableIndex], so the current
// tableIndex decides which entry they reach.
constexpr quoin::Category kCategory{"ABLS", kKeys, KU_ENTRIES(Record, tableIndex, table), KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "ABLS" handler.
KU_SHELL_HANDLER(KuShellAutoBlackLevelSubtraction_process, kCategory)
