// "CPD_1_1": compand.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseCompand_1_1;

// After any write here, the compand driver's process call runs; no key refreshes on read.
KU_SHELL_PUSH_HOOK(KuDriverCompand_1_1_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("bls", Record, bls, nullptr, after),
    KU_KEY("blsEnable", Record, blsEnable, nullptr, after),
    KU_KEY("expandCurveX", Record, expandCurveX, nullptr, after),
    KU_KEY("expandCurveY", Record, expandCurveY, nullptr, after),
    KU_KEY("expandUseOutYCurve", Record, expandUseOutYCurve, nullptr, after),
};
// expandCurveX and expandCurveY are separate keys, so a curve change takes two writes, and each
// write pushes.
constexpr quoin::Category kCategory{"CPD_1_1", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "CPD_1_1" handler.
KU_SHELL_HANDLER(KuShellCompand_1_1_process, kCategory)
