// "AFM": auto focus measurement; only luminanceA refreshes, the other measurements answer what that refresh left.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseAutoFocusMeasurement;

// The before hook refreshes the focus measurement statistics on reads, and the after hook pushes
// writes of the four setup keys.
KU_SHELL_REFRESH_HOOK(KuDriverAutoFocusMeasurement_statistics)
KU_SHELL_PUSH_HOOK(KuDriverAutoFocusMeasurement_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("threshold", Record, threshold, nullptr, after),
    KU_KEY("windowId", Record, windowId, nullptr, after),
    KU_KEY("window", Record, window, nullptr, after),
    KU_KEY("luminanceA", Record, luminanceA, before, nullptr),
    KU_KEY("luminanceB", Record, luminanceB, nullptr, nullptr),
    KU_KEY("luminanceC", Record, luminanceC, nullptr, nullptr),
    KU_KEY("pixelCntA", Record, pixelCntA, nullptr, nullptr),
    KU_KEY("pixelCntB", Record, pixelCntB, nullptr, nullptr),
    KU_KEY("pixelCntC", Record, pixelCntC, nullptr, nullptr),
    KU_KEY("sharpnessA", Record, sharpnessA, nullptr, nullptr),
    KU_KEY("sharpnessB", Record, sharpnessB, nullptr, nullptr),
    KU_KEY("sharpnessC", Record, sharpnessC, nullptr, nullptr),
};
// Only luminanceA carries the refresh. To get one consistent set of measurements, read luminanceA
// first and then the other eight keys, which answer the last refresh's values without touching the
// driver. Writes to any measurement key store the value without a push.
constexpr quoin::Category kCategory{"AFM", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "AFM" handler.
KU_SHELL_HANDLER(KuShellAutoFocusMeasurement_process, kCategory)
