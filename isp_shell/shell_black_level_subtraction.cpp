// "BLS": black level subtraction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseBlackLevelSubtraction;

// The refresh hook backs isOverrideCalibration and data reads; the push hook follows their writes
// and state writes.
KU_SHELL_REFRESH_HOOK(KuDriverBlackLevelSubtraction_statistics)
KU_SHELL_PUSH_HOOK(KuDriverBlackLevelSubtraction_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("isOverrideCalibration", Record, isOverrideCalibration, before, after),
    KU_KEY("data", Record, data, before, after),
    KU_KEY("isStatistics", Record, isStatistics, nullptr, nullptr),
};
// isStatistics has no hooks, so it only stores or answers the record's field. state pushes on
// write but never refreshes.
constexpr quoin::Category kCategory{"BLS", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "BLS" handler.
KU_SHELL_HANDLER(KuShellBlackLevelSubtraction_process, kCategory)
