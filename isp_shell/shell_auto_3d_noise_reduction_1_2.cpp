// "A3DNR_1_2": automatic 3D noise reduction, one table entry per tableIndex.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAuto3DNoiseReduction_1_2;
using Entry = KuDatabaseAuto3DNoiseReduction_1_2Entry;

// The after hook named by every key below comes from this line; a stored write is then pushed
// through the 3D noise reduction driver's process call.
KU_SHELL_PUSH_HOOK(KuDriver3DNoiseReduction_1_2_process)

constexpr quoin::Key kKeys[] = {
    quoin::limited(KU_KEY("tableIndex", Record, tableIndex, nullptr, after), KU_DATABASE_TABLE_ENTRIES - 1),
    KU_ENTRY_KEY(":delta", Entry, delta, nullptr, after),
    KU_ENTRY_KEY(":gains", Entry, gains, nullptr, after),
    KU_ENTRY_KEY(":motionInv", Entry, motionInv, nullptr, after),
    KU_ENTRY_KEY(":strength", Entry, strength, nullptr, after),
};
// The entry keys, such as ":delta" and ":motionInv", are matched with their leading colon and act
// on table[tableIndex]. A tableIndex write above the last slot is refused before it is stored.
constexpr quoin::Category kCategory{"A3DNR_1_2", kKeys, KU_ENTRIES(Record, tableIndex, table),
                                    KuCommonError_notSupported};

}  // namespace

// Exposes kCategory under this handler name, so "A3DNR_1_2" requests reach the shared handler with
// this key table.
KU_SHELL_HANDLER(KuShellAuto3DNoiseReduction_1_2_process, kCategory)
