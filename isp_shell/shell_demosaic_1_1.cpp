// "DMSC_1_1": demosaic.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseDeMosaic_1_1;

// Each key's after hook comes from this line; it runs the demosaic driver's process call after a
// write.
KU_SHELL_PUSH_HOOK(KuDriverDeMosaic_1_1_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("cacEnable", Record, cacEnable, nullptr, after),
    KU_KEY("fltEnable", Record, fltEnable, nullptr, after),
    KU_KEY("isOverrideCalibration", Record, isOverrideCalibration, nullptr, after),
    KU_KEY("threshold", Record, threshold, nullptr, after),
    KU_KEY("aBlue", Record, aBlue, nullptr, after),
    KU_KEY("aRed", Record, aRed, nullptr, after),
    KU_KEY("bBlue", Record, bBlue, nullptr, after),
    KU_KEY("bRed", Record, bRed, nullptr, after),
    KU_KEY("cBlue", Record, cBlue, nullptr, after),
    KU_KEY("centerHOffs", Record, centerHOffs, nullptr, after),
    KU_KEY("centerVOffs", Record, centerVOffs, nullptr, after),
    KU_KEY("cRed", Record, cRed, nullptr, after),
    KU_KEY("chrHMode", Record, chrHMode, nullptr, after),
    KU_KEY("chrVMode", Record, chrVMode, nullptr, after),
    KU_KEY("denoiseLevel", Record, denoiseLevel, nullptr, after),
    KU_KEY("sharpenLevel", Record, sharpenLevel, nullptr, after),
};
// Every key is record-level and pushes on write only. A read answers what the record holds, since
// no hook refreshes from the driver. Setting several coefficients such as aRed, bRed and cRed
// takes one write, and one push, each.
constexpr quoin::Category kCategory{"DMSC_1_1", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "DMSC_1_1" handler.
KU_SHELL_HANDLER(KuShellDeMosaic_1_1_process, kCategory)
