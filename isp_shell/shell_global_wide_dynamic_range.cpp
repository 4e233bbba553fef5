// "GWDR": global wide dynamic range.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseGlobalWideDynamicRange;

// Each key's after hook comes from this line; it pushes a write through the global wide dynamic
// range driver's process call.
KU_SHELL_PUSH_HOOK(KuDriverGlobalWideDynamicRange_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after), KU_KEY("curve", Record, curve, nullptr, after),
    KU_KEY("gamma", Record, gamma, nullptr, after), KU_KEY("lumOffset", Record, lumOffset, nullptr, after),
    KU_KEY("mode", Record, mode, nullptr, after),   KU_KEY("rgbOffset", Record, rgbOffset, nullptr, after),
};
// The six keys are record-level and push on write only, with no read refresh.
constexpr quoin::Category kCategory{"GWDR", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "GWDR" handler.
KU_SHELL_HANDLER(KuShellGlobalWideDynamicRange_process, kCategory)
