// "AEM_2": exported for hosts that register it themselves; it knows no key.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

constexpr quoin::Category kCategory{"AEM_2", {}, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellAutoExposureMeasurement_2_process, kCategory)
