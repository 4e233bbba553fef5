// "ADPCC": automatic defect pixel cluster correction, one table entry per tableIndex.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoDefectPixelClusterCorrection;
using Entry = KuDatabaseAutoDefectPixelClusterCorrectionEntry;

// The after hook named by the keys comes from this line: after a write, the defect pixel cluster
// correction driver's process call runs.
KU_SHELL_PUSH_HOOK(KuDriverDefectPixelClusterCorrection_process)

constexpr quoin::Key kKeys[] = {
    quoin::limited(KU_KEY("tableIndex", Record, tableIndex, nullptr, after), KU_DATABASE_TABLE_ENTRIES - 1),
    KU_ENTRY_KEY(":gains", Entry, gains, nullptr, after),
    KU_ENTRY_KEY(":lineMadFac", Entry, lineMadFac, nullptr, after),
    KU_ENTRY_KEY(":lineThresh", Entry, lineThresh, nullptr, after),
    KU_ENTRY_KEY(":methodsSet", Entry, methodsSet, nullptr, after),
    KU_ENTRY_KEY(":outMode", Entry, outMode, nullptr, after),
    KU_ENTRY_KEY(":pgFac", Entry, pgFac, nullptr, after),
    KU_ENTRY_KEY(":rgFac", Entry, rgFac, nullptr, after),
    KU_ENTRY_KEY(":rndOffs", Entry, rndOffs, nullptr, after),
    KU_ENTRY_KEY(":rndThresh", Entry, rndThresh, nullptr, after),
    KU_ENTRY_KEY(":roLimits", Entry, roLimits, nullptr, after),
    KU_ENTRY_KEY(":setUse", Entry, setUse, nullptr, after),
};
// Eleven colon keys address fields of table[tableIndex], one entry of the table, and tableIndex is
// clamped for writes to the last valid slot. A write with tableIndex equal to
// KU_DATABASE_TABLE_ENTRIES is refused as out of range. An unknown key name returns notSupported
// without a trace.
constexpr quoin::Category kCategory{"ADPCC", kKeys, KU_ENTRIES(Record, tableIndex, table), KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "ADPCC" handler.
KU_SHELL_HANDLER(KuShellAutoDefectPixelClusterCorrection_process, kCategory)
