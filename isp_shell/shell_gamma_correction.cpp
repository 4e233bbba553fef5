// "GC": gamma correction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseGammaCorrection;

// The after hook comes from this line: writes are pushed through the gamma correction driver's
// process call.
KU_SHELL_PUSH_HOOK(KuDriverGammaCorrection_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("curve", Record, curve, nullptr, after),
    KU_KEY("curveMode", Record, curveMode, nullptr, after),
    KU_KEY("isStandard", Record, isStandard, nullptr, after),
    KU_KEY("standardVal", Record, standardVal, nullptr, after),
};
// All keys are record-level. curve and standardVal are separate keys, and each write pushes alone.
constexpr quoin::Category kCategory{"GC", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "GC" handler.
KU_SHELL_HANDLER(KuShellGammaCorrection_process, kCategory)
