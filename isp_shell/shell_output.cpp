// "OPT": output paths, one entry per pathIndex.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseOutput;
using Entry = KuDatabaseOutputPath;

// after hands KuDriverOutput_process to quoin::pushOnWrite; bufferLength, isEnable and format have
// no hook, so their writes change the record only.
KU_SHELL_PUSH_HOOK(KuDriverOutput_process)

constexpr quoin::Key kKeys[] = {
    KU_ENTRY_KEY(":bayerPattern", Entry, bayerPattern, nullptr, after),
    KU_ENTRY_KEY(":bitsIndex", Entry, bitsIndex, nullptr, after),
    KU_ENTRY_KEY(":bufferLength", Entry, bufferLength, nullptr, nullptr),
    KU_ENTRY_KEY(":isEnable", Entry, isEnable, nullptr, nullptr),
    KU_ENTRY_KEY(":format", Entry, format, nullptr, nullptr),
    KU_ENTRY_KEY(":rectangle.height", Entry, rectangleHeight, nullptr, after),
    KU_ENTRY_KEY(":rectangle.width", Entry, rectangleWidth, nullptr, after),
    KU_KEY("snapshotNumber", Record, snapshotNumber, nullptr, after),
    quoin::limited(KU_KEY("pathIndex", Record, pathIndex, nullptr, after), KU_DATABASE_OUTPUT_PATHS - 1),
};
// The ':' keys address the paths entry selected by pathIndex, whose writes are capped at
// KU_DATABASE_OUTPUT_PATHS - 1; writing pathIndex also runs after.
constexpr quoin::Category kCategory{"OPT", kKeys, KU_ENTRIES(Record, pathIndex, paths), KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellOutput_process, kCategory)
