// "LSC": lens shading correction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseLensShadingCorrection;

// Defines after, which hands KuDriverLensShadingCorrection_process to quoin::pushOnWrite; every
// key below uses it and none has a before hook, so reads return the record as stored.
KU_SHELL_PUSH_HOOK(KuDriverLensShadingCorrection_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("matrix", Record, matrix, nullptr, after),
    KU_KEY("xSize", Record, xSize, nullptr, after),
    KU_KEY("ySize", Record, ySize, nullptr, after),
};
constexpr quoin::Category kCategory{"LSC", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellLensShadingCorrection_process, kCategory)
