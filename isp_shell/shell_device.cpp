// "DVC": device settings (no hooks).
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseDevice;

// These keys have neither hook, so reads and writes only touch the database record.
constexpr quoin::Key kKeys[] = {
    KU_KEY("operation", Record, operation, nullptr, nullptr),
    KU_KEY("portId", Record, portId, nullptr, nullptr),
    KU_KEY("workMode", Record, workMode, nullptr, nullptr),
};
// An unknown key returns notSupported.
constexpr quoin::Category kCategory{"DVC", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "DVC" handler.
KU_SHELL_HANDLER(KuShellDevice_process, kCategory)
