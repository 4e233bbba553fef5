// "AES_2": auto exposure statistics; "statistics" answers the measured grid
// and histogram after a refresh, the window keys push.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoExposureStatistics_2;

// The before hook, used only by "statistics", refreshes the exposure statistics from the driver on
// reads. The after hook pushes window writes through the exposure control process call.
KU_SHELL_REFRESH_HOOK(KuDriverExposureControl_2_statistics)
KU_SHELL_PUSH_HOOK(KuDriverExposureControl_2_process)

constexpr quoin::Key kKeys[] = {
    quoin::statistics("statistics", KuDatabaseAutoExposureStatistics_2_statistics, before, nullptr),
    KU_KEY("inputSelect", Record, inputSelect, nullptr, after),
    KU_KEY("ratio", Record, ratio, nullptr, after),
    KU_KEY("rectangle.height", Record, rectangleHeight, nullptr, after),
    KU_KEY("rectangle.offset.x", Record, rectangleOffsetX, nullptr, after),
    KU_KEY("rectangle.offset.y", Record, rectangleOffsetY, nullptr, after),
    KU_KEY("rectangle.width", Record, rectangleWidth, nullptr, after),
};
// "statistics" has a before hook but no after hook, so reading it refreshes and answers the
// measurements, while a write runs no push. The dotted names are matched whole by findKey.
constexpr quoin::Category kCategory{"AES_2", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "AES_2" handler.
KU_SHELL_HANDLER(KuShellAutoExposureStatistics_2_process, kCategory)
