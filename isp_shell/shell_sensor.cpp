// "SS": the image sensor, its modes (one entry per modeIndex) and test pattern.
#include "quoin/ku_shell_handlers.h"
#include "shell_internal.h"

namespace {

using Record = KuDatabaseSensor;
using Entry = KuDatabaseSensorMode;

// after hands KuDriverSensor_process to quoin::pushOnWrite and is used only by the two testPattern
// keys; mode fields, driverName and query change the record alone.
KU_SHELL_PUSH_HOOK(KuDriverSensor_process)

constexpr quoin::Key kKeys[] = {
    quoin::limited(KU_KEY("modeIndex", Record, modeIndex, nullptr, nullptr), KU_DATABASE_SENSOR_MODES - 1),
    KU_ENTRY_KEY(":autoFocusMode", Entry, autoFocusMode, nullptr, nullptr),
    KU_ENTRY_KEY(":bayerPattern", Entry, bayerPattern, nullptr, nullptr),
    KU_ENTRY_KEY(":bitWidth", Entry, bitWidth, nullptr, nullptr),
    KU_ENTRY_KEY(":compress.isEnable", Entry, compressIsEnable, nullptr, nullptr),
    KU_ENTRY_KEY(":compress.xBit", Entry, compressXBit, nullptr, nullptr),
    KU_ENTRY_KEY(":compress.yBit", Entry, compressYBit, nullptr, nullptr),
    KU_ENTRY_KEY(":fpsMax", Entry, fpsMax, nullptr, nullptr),
    KU_ENTRY_KEY(":nativeMode", Entry, nativeMode, nullptr, nullptr),
    KU_ENTRY_KEY(":rectangle.height", Entry, rectangleHeight, nullptr, nullptr),
    KU_ENTRY_KEY(":rectangle.width", Entry, rectangleWidth, nullptr, nullptr),
    KU_ENTRY_KEY(":stitchingMode", Entry, stitchingMode, nullptr, nullptr),
    KU_ENTRY_KEY(":type", Entry, type, nullptr, nullptr),
    KU_KEY("driverName", Record, driverName, nullptr, nullptr),
    KU_KEY("query", Record, query, nullptr, nullptr),
    KU_KEY("testPattern.isEnable", Record, testPatternIsEnable, nullptr, after),
    KU_KEY("testPattern.type", Record, testPatternType, nullptr, after),
};
// KU_ENTRIES makes modeIndex the index over the modes array, so each ':' key reads or writes the
// mode that modeIndex last selected; modeIndex writes above KU_DATABASE_SENSOR_MODES - 1 meet its
// writeLimit. Setting modeIndex runs no hook, so selecting a mode does not call the driver.
constexpr quoin::Category kCategory{"SS", kKeys, KU_ENTRIES(Record, modeIndex, modes), KuCommonError_notSupported};

}  // namespace

KU_SHELL_HANDLER(KuShellSensor_process, kCategory)
