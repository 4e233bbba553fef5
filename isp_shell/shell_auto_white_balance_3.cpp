// "AWB_3": auto white balance.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoWhiteBalance_3;

// Only awbTemWeight uses the before hook, which refreshes white balance statistics on read. All
// other keys use the after hook, which pushes a write.
KU_SHELL_REFRESH_HOOK(KuDriverWhiteBalance_statistics)
KU_SHELL_PUSH_HOOK(KuDriverWhiteBalance_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("awbTemWeight", Record, awbTemWeight, before, nullptr),
    KU_KEY("mode", Record, mode, nullptr, after),
    quoin::limited(KU_KEY("roiNumber", Record, roiNumber, nullptr, after), KU_DATABASE_ROI_ROWS),
    KU_KEY("roiWeight", Record, roiWeight, nullptr, after),
    quoin::rowsFrom(KU_KEY("roiWindow", Record, roiWindow, nullptr, after), offsetof(Record, roiNumber)),
    KU_KEY("useCcMatrix", Record, useCcMatrix, nullptr, after),
    KU_KEY("useCcOffset", Record, useCcOffset, nullptr, after),
    KU_KEY("useDamping", Record, useDamping, nullptr, after),
};
// roiWindow's row count is read from the roiNumber byte, and a roiNumber write above
// KU_DATABASE_ROI_ROWS is refused. awbTemWeight has no after hook, so writing it does not push.
constexpr quoin::Category kCategory{"AWB_3", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "AWB_3" handler.
KU_SHELL_HANDLER(KuShellAutoWhiteBalance_3_process, kCategory)
