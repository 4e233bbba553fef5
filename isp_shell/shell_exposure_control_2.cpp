// "EC_2": exposure control.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseExposureControl_2;

// Gain and time reads refresh from exposure control statistics, and writes push through its
// process call.
KU_SHELL_REFRESH_HOOK(KuDriverExposureControl_2_statistics)
KU_SHELL_PUSH_HOOK(KuDriverExposureControl_2_process)

constexpr quoin::Key kKeys[] = {
    KU_KEY("state", Record, state, nullptr, after),
    KU_KEY("gain.analog", Record, gainAnalog, before, after),
    KU_KEY("gain.digital", Record, gainDigital, before, after),
    KU_KEY("integrationTime", Record, integrationTime, before, after),
    KU_KEY("totalGain", Record, totalGain, before, nullptr),
};
// totalGain only refreshes, so writing it stores without a push.
constexpr quoin::Category kCategory{"EC_2", kKeys, {}, KuCommonError_notSupported};

}  // namespace

// Exposes kCategory as the "EC_2" handler.
KU_SHELL_HANDLER(KuShellExposureControl_2_process, kCategory)
