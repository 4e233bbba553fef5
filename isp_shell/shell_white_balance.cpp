// "WB": white balance.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseWhiteBalance;

// before hands KuDriverWhiteBalance_statistics to quoin::refreshOnRead and serves only gain; after
// pushes KuDriverWhiteBalance_process for both keys.
KU_SHELL_REFRESH_HOOK(KuDriverWhiteBalance_statistics)
KU_SHELL_PUSH_HOOK(KuDriverWhiteBalance_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("gain", Record, gain, before, after),
};
constexpr quoin::Category kCategory{"WB", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellWhiteBalance_process, kCategory)
