// "A2DNR_3": automatic 2D noise reduction, one table entry per tableIndex.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAuto2DNoiseReduction_3;
using Entry = KuDatabaseAuto2DNoiseReduction_3Entry;

// The after hook that every key below names comes from here: the driver's process call for 2D
// noise reduction, which runs on writes only.
KU_SHELL_PUSH_HOOK(KuDriver2DNoiseReduction_3_process)

constexpr quoin::Key kKeys[] = {
    quoin::limited(KU_KEY("tableIndex", Record, tableIndex, nullptr, after), KU_DATABASE_TABLE_ENTRIES - 1),
    KU_ENTRY_KEY(":gains", Entry, gains, nullptr, after),
    KU_ENTRY_KEY(":preGamma", Entry, preGamma, nullptr, after),
    KU_ENTRY_KEY(":sigma", Entry, sigma, nullptr, after),
    KU_ENTRY_KEY(":strength", Entry, strength, nullptr, after),
};
// tableIndex is the only key on the record itself. Its writes are refused above the last table
// slot. The colon keys act on table[tableIndex], so a client sets tableIndex first to choose the
// entry that later ":gains" or ":sigma" writes change.
constexpr quoin::Category kCategory{"A2DNR_3", kKeys, KU_ENTRIES(Record, tableIndex, table),
                                    KuCommonError_notSupported};

}  // namespace

// Exposes kCategory under this handler name; every key lookup and hook call for "A2DNR_3" goes
// through it.
KU_SHELL_HANDLER(KuShellAuto2DNoiseReduction_3_process, kCategory)
