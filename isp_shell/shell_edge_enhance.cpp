// "EE": edge enhancement.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseEdgeEnhance;

// Every key's after hook comes from here, so each write is followed by the edge enhancement
// driver's process call.
KU_SHELL_PUSH_HOOK(KuDriverEdgeEnhance_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("edgeGain", Record, edgeGain, nullptr, after),
    KU_KEY("srcStrength", Record, srcStrength, nullptr, after),
    KU_KEY("strength", Record, strength, nullptr, after),
    KU_KEY("uvGain", Record, uvGain, nullptr, after),
    KU_KEY("yDownGain", Record, yDownGain, nullptr, after),
    KU_KEY("yUpGain", Record, yUpGain, nullptr, after),
};
// All seven keys are record-level, and none refreshes on read.
constexpr quoin::Category kCategory{"EE", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "EE" handler.
KU_SHELL_HANDLER(KuShellEdgeEnhance_process, kCategory)
