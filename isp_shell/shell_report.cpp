// "RPT": report switches (no hooks).
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseReport;

// No key has a hook: reads and writes move the four fields between the JSON value and the report
// record, and the driver is never called.
constexpr quoin::Key kKeys[] = {
    KU_KEY("database", Record, database, nullptr, nullptr),
    KU_KEY("driver", Record, driver, nullptr, nullptr),
    KU_KEY("shell", Record, shell, nullptr, nullptr),
    KU_KEY("transmit", Record, transmit, nullptr, nullptr),
};
constexpr quoin::Category kCategory{"RPT", kKeys, {}, KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellReport_process, kCategory)
