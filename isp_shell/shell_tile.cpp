// "TL": tiling settings (no hooks).
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseTile;

// No key has a hook: the four tiling fields move between JSON and the record, and the driver is
// never called.
constexpr quoin::Key kKeys[] = {
    KU_KEY("joint", Record, joint, nullptr, nullptr),
    KU_KEY("numberX", Record, numberX, nullptr, nullptr),
    KU_KEY("numberY", Record, numberY, nullptr, nullptr),
    KU_KEY("operation", Record, operation, nullptr, nullptr),
};
constexpr quoin::Category kCategory{"TL", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellTile_process, kCategory)
