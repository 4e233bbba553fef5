// "WDR_3_1": wide dynamic range.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseWideDynamicRange_3_1;

// after hands KuDriverWideDynamicRange_3_1_process to quoin::pushOnWrite; all four keys use it and
// none has a before hook, so reads return the record as stored.
KU_SHELL_PUSH_HOOK(KuDriverWideDynamicRange_3_1_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("globalStrength", Record, globalStrength, nullptr, after),
    KU_KEY("maxGain", Record, maxGain, nullptr, after),
    KU_KEY("strength", Record, strength, nullptr, after),
};
constexpr quoin::Category kCategory{"WDR_3_1", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellWideDynamicRange_3_1_process, kCategory)
