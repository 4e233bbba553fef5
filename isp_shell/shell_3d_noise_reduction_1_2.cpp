// "3DNR_1_2": 3D noise reduction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabase3DNoiseReduction_1_2;

// Before a move the refresh calls the driver's 3D noise reduction statistics, and after a move the
// push calls its process function.
KU_SHELL_REFRESH_HOOK(KuDriver3DNoiseReduction_1_2_statistics)
KU_SHELL_PUSH_HOOK(KuDriver3DNoiseReduction_1_2_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("delta", Record, delta, before, after),
    KU_KEY("motionInv", Record, motionInv, before, after),
    KU_KEY("strength", Record, strength, before, after),
    KU_KEY("isStatistics", Record, isStatistics, nullptr, nullptr),
};
// The text is the one KU_SHELL_CATEGORIES lists for this handler. The key "state" skips the
// refresh, and "isStatistics" runs no hook either way.
constexpr quoin::Category kCategory{"3DNR_1_2", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShell3DNoiseReduction_1_2_process, kCategory)
