// "DPCC": defect pixel cluster correction.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseDefectPixelClusterCorrection;

// The refresh hook backs reads of the bpt and method keys, and the push hook follows writes to
// them and to state.
KU_SHELL_REFRESH_HOOK(KuDriverDefectPixelClusterCorrection_statistics)
KU_SHELL_PUSH_HOOK(KuDriverDefectPixelClusterCorrection_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("bptEnable", Record, bptEnable, before, after),
    KU_KEY("bptNum", Record, bptNum, before, after),
    KU_KEY("bptOutMode", Record, bptOutMode, before, after),
    KU_KEY("bptPosX", Record, bptPosX, before, after),
    KU_KEY("bptPosY", Record, bptPosY, before, after),
    KU_KEY("lineMadFac", Record, lineMadFac, before, after),
    KU_KEY("lineThresh", Record, lineThresh, before, after),
    KU_KEY("methodsSet", Record, methodsSet, before, after),
    KU_KEY("outMode", Record, outMode, before, after),
    KU_KEY("pgFac", Record, pgFac, before, after),
    KU_KEY("rgFac", Record, rgFac, before, after),
    KU_KEY("rndOffs", Record, rndOffs, before, after),
    KU_KEY("rndThresh", Record, rndThresh, before, after),
    KU_KEY("roLimits", Record, roLimits, before, after),
    KU_KEY("setUse", Record, setUse, before, after),
    KU_KEY("isStatistics", Record, isStatistics, nullptr, nullptr),
};
// Every key except state and isStatistics both refreshes on read and pushes on write. state only
// pushes. isStatistics has no hooks and just moves the record's field.
constexpr quoin::Category kCategory{"DPCC", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "DPCC" handler.
KU_SHELL_HANDLER(KuShellDefectPixelClusterCorrection_process, kCategory)
