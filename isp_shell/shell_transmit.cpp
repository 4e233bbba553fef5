// "TM": streaming endpoint (no hooks).
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseTransmit;

// Neither key has a hook, so writes change only the record and reads return what it holds.
constexpr quoin::Key kKeys[] = {
    KU_KEY("nginxIp", Record, nginxIp, nullptr, nullptr),
    KU_KEY("isStreamable", Record, isStreamable, nullptr, nullptr),
};
constexpr quoin::Category kCategory{"TM", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellTransmit_process, kCategory)
