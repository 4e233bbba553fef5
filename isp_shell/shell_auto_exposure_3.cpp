// "AE_3": auto exposure.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoExposure_3;

// The after hook shared by the keys comes from here: it runs the exposure control driver's process
// call, the same call the "EC_2" and "AES_2" categories push through.
KU_SHELL_PUSH_HOOK(KuDriverExposureControl_2_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("antiFlickerMode", Record, antiFlickerMode, nullptr, after),
    KU_KEY("autoHdrEnable", Record, autoHdrEnable, nullptr, after),
    KU_KEY("dampOver", Record, dampOver, nullptr, after),
    KU_KEY("dampOverGain", Record, dampOverGain, nullptr, after),
    KU_KEY("dampOverRatio", Record, dampOverRatio, nullptr, after),
    KU_KEY("dampUnder", Record, dampUnder, nullptr, after),
    KU_KEY("dampUnderGain", Record, dampUnderGain, nullptr, after),
    KU_KEY("dampUnderRatio", Record, dampUnderRatio, nullptr, after),
    KU_KEY("expV2WindowWeight", Record, expV2WindowWeight, nullptr, after),
    KU_KEY("frameCalEnable", Record, frameCalEnable, nullptr, after),
    KU_KEY("lowLightHdrGain", Record, lowLightHdrGain, nullptr, after),
    KU_KEY("lowLightHdrLevel", Record, lowLightHdrLevel, nullptr, after),
    KU_KEY("lowLightHdrRepress", Record, lowLightHdrRepress, nullptr, after),
    KU_KEY("lowLightLinearGain", Record, lowLightLinearGain, nullptr, after),
    KU_KEY("lowLightLinearLevel", Record, lowLightLinearLevel, nullptr, after),
    KU_KEY("lowLightLinearRepress", Record, lowLightLinearRepress, nullptr, after),
    KU_KEY("motionFilter", Record, motionFilter, nullptr, after),
    KU_KEY("motionThreshold", Record, motionThreshold, nullptr, after),
    quoin::limited(KU_KEY("roiNumber", Record, roiNumber, nullptr, after), KU_DATABASE_ROI_ROWS),
    KU_KEY("roiWeight", Record, roiWeight, nullptr, after),
    quoin::rowsFrom(KU_KEY("roiWindow", Record, roiWindow, nullptr, after), offsetof(Record, roiNumber)),
    KU_KEY("semMode", Record, semMode, nullptr, after),
    KU_KEY("setPoint", Record, setPoint, nullptr, after),
    KU_KEY("targetFilter", Record, targetFilter, nullptr, after),
    KU_KEY("tolerance", Record, tolerance, nullptr, after),
    KU_KEY("userDefinedPeriodus", Record, userDefinedPeriodus, nullptr, after),
    KU_KEY("wdrContrastMax", Record, wdrContrastMax, nullptr, after),
    KU_KEY("wdrContrastMin", Record, wdrContrastMin, nullptr, after),
};
// No key is per-entry, which is why the entries part is empty. roiNumber is capped for writes at
// KU_DATABASE_ROI_ROWS. roiWindow takes its row count from the byte at roiNumber's offset instead
// of its full declared rows. For example, with roiNumber set to 3, roiWindow moves three rows. If
// that byte exceeds the field's first dimension, the access fails with outOfRange, so roiNumber
// must be set before a roiWindow write of more rows. Since findKey searches linearly, key order
// does not affect lookup.
constexpr quoin::Category kCategory{"AE_3", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "AE_3" handler.
KU_SHELL_HANDLER(KuShellAutoExposure_3_process, kCategory)
