// "AF_3": auto focus.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoFocus_3;

// Writes through any key here are followed by the focus control driver's process call, the same
// call the "FC" category pushes through.
KU_SHELL_PUSH_HOOK(KuDriverFocusControl_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("cMotionThreshold", Record, cMotionThreshold, nullptr, after),
    KU_KEY("cMseTolerance", Record, cMseTolerance, nullptr, after),
    KU_KEY("cPdConfThreshold", Record, cPdConfThreshold, nullptr, after),
    KU_KEY("cPointsOfCurve", Record, cPointsOfCurve, nullptr, after),
    KU_KEY("cStableTolerance", Record, cStableTolerance, nullptr, after),
    KU_KEY("focalFilter", Record, focalFilter, nullptr, after),
    KU_KEY("focalStableThreshold", Record, focalStableThreshold, nullptr, after),
    KU_KEY("maxFocal", Record, maxFocal, nullptr, after),
    KU_KEY("minFocal", Record, minFocal, nullptr, after),
    KU_KEY("mode", Record, mode, nullptr, after),
    KU_KEY("pdDistance", Record, pdDistance, nullptr, after),
    KU_KEY("pdFocal", Record, pdFocal, nullptr, after),
    KU_KEY("pdRoiIndex", Record, pdRoiIndex, nullptr, after),
    KU_KEY("pdShiftThreshold", Record, pdShiftThreshold, nullptr, after),
    KU_KEY("pdStableCountMax", Record, pdStableCountMax, nullptr, after),
    KU_KEY("shapeFilter", Record, shapeFilter, nullptr, after),
    KU_KEY("weightWindow", Record, weightWindow, nullptr, after),
};
// Each key is plain and record-level, with no table entries, row limits or read refresh. A read
// answers what the record already holds, and a write stores the value and then pushes. A name
// outside this list, such as a misspelt "maxfocal", returns notSupported.
constexpr quoin::Category kCategory{"AF_3", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "AF_3" handler.
KU_SHELL_HANDLER(KuShellAutoFocus_3_process, kCategory)
