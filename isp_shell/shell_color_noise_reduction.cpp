// "CNR": colour noise reduction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseColorNoiseReduction;

// Each write through these keys is pushed via the colour noise reduction driver's process call;
// reads never refresh.
KU_SHELL_PUSH_HOOK(KuDriverColorNoiseReduction_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("lineWidth", Record, lineWidth, nullptr, after),
    KU_KEY("ths1", Record, ths1, nullptr, after),
    KU_KEY("ths2", Record, ths2, nullptr, after),
};
// All four keys are record-level and plain.
constexpr quoin::Category kCategory{"CNR", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "CNR" handler.
KU_SHELL_HANDLER(KuShellColorNoiseReduction_process, kCategory)
