// "2DNR_3": 2D noise reduction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabase2DNoiseReduction_3;

// The refresh is the driver's 2D noise reduction statistics call, made before a move, and the push
// is its process call, made after.
KU_SHELL_REFRESH_HOOK(KuDriver2DNoiseReduction_3_statistics)
KU_SHELL_PUSH_HOOK(KuDriver2DNoiseReduction_3_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("isPreGamma", Record, isPreGamma, before, after),
    KU_KEY("sigma", Record, sigma, before, after),
    KU_KEY("strength", Record, strength, before, after),
    KU_KEY("isStatistics", Record, isStatistics, nullptr, nullptr),
};
// The text matches this category's entry in KU_SHELL_CATEGORIES. Among the keys, "state" is
// written without a refresh first, and "isStatistics" moves with neither hook.
constexpr quoin::Category kCategory{"2DNR_3", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShell2DNoiseReduction_3_process, kCategory)
