// "FC": focus control.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseFocusControl;

// All three keys both refresh on read and push on write.
KU_SHELL_REFRESH_HOOK(KuDriverFocusControl_statistics)
KU_SHELL_PUSH_HOOK(KuDriverFocusControl_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, before, after),
    KU_KEY("mode", Record, mode, before, after),
    KU_KEY("position", Record, position, before, after),
};
// state also refreshes here, unlike most categories.
constexpr quoin::Category kCategory{"FC", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "FC" handler.
KU_SHELL_HANDLER(KuShellFocusControl_process, kCategory)
