// "ISP": the ISP instance. Reads run the ISP process call first to bring the record up to date.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseIsp;

KU_SHELL_REFRESH_HOOK(KuDriverIsp_process)
KU_SHELL_PUSH_HOOK(KuDriverIsp_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("isEnable", Record, isEnable, before, after),
    KU_KEY("hwId", Record, hwId, before, nullptr),
};
constexpr quoin::Category kCategory{"ISP", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellIsp_process, kCategory)
