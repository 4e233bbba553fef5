// libsarn: a simulated ISP driver. It keeps init/stream/raw/inject state, a
// register file, and counts every call so tests can see what ran. Process
// functions answer 8 unless the driver is initialised; statistics functions
// answer 8 unless it is streaming, and otherwise fill the measured fields of
// their records in the tuning database.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hemmet/ku_common.h"
#include "welk/ku_database.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KuDriver KuDriver;

/* X(call) for every driver entry point, in a fixed order. */
// clang-format off
#define KU_DRIVER_CALLS(X)                                                                                     \
  X(init) X(deinit) X(stream) X(raw) X(inject)                                                                  \
  X(2DNoiseReduction_3_process) X(2DNoiseReduction_3_statistics)                                                \
  X(3DNoiseReduction_1_2_process) X(3DNoiseReduction_1_2_statistics)                                            \
  X(AutoFocusMeasurement_process) X(AutoFocusMeasurement_statistics)                                            \
  X(BlackLevelSubtraction_process) X(BlackLevelSubtraction_statistics)                                          \
  X(ColorCorrectionMatrix_process) X(ColorCorrectionMatrix_statistics)                                          \
  X(DefectPixelClusterCorrection_process) X(DefectPixelClusterCorrection_statistics)                            \
  X(ExposureControl_2_process) X(ExposureControl_2_statistics)                                                  \
  X(FocusControl_process) X(FocusControl_statistics)                                                            \
  X(WhiteBalance_process) X(WhiteBalance_statistics)                                                            \
  X(ColorNoiseReduction_process) X(Compand_1_1_process) X(DeMosaic_1_1_process) X(EdgeEnhance_process)          \
  X(GammaCorrection_process) X(GlobalWideDynamicRange_process) X(Isp_process) X(LensShadingCorrection_process)  \
  X(Output_process) X(Register_process) X(Sensor_process) X(WideDynamicRange_3_1_process)
// clang-format on

#define KU_DRIVER_ENUM(name) KuDriverCall_##name,
typedef enum KuDriverCall { KU_DRIVER_CALLS(KU_DRIVER_ENUM) KuDriverCall_count } KuDriverCall;
#undef KU_DRIVER_ENUM

#define KU_DRIVER_REGISTERS 4096 /* 32-bit registers at byte addresses 0x0000..0x3FFC */

/* Host side. The driver reads and fills records of the database it is given. */
KuCommonError KuDriver_open(KuDatabase* database, KuDriver** driver);
KuCommonError KuDriver_close(KuDriver** driver);

KuCommonError KuDriver_init(KuDriver* driver);
KuCommonError KuDriver_deinit(KuDriver* driver);
KuCommonError KuDriver_stream(KuDriver* driver, bool on);
KuCommonError KuDriver_raw(KuDriver* driver, bool on);
KuCommonError KuDriver_inject(KuDriver* driver, bool on);

#define KU_DRIVER_DECLARE(name) KuCommonError KuDriver##name(KuDriver* driver);
// clang-format off
#define KU_DRIVER_BLOCKS(X)                                                                                   \
  X(2DNoiseReduction_3_process) X(2DNoiseReduction_3_statistics) X(3DNoiseReduction_1_2_process)              \
  X(3DNoiseReduction_1_2_statistics) X(AutoFocusMeasurement_process) X(AutoFocusMeasurement_statistics)       \
  X(BlackLevelSubtraction_process) X(BlackLevelSubtraction_statistics) X(ColorCorrectionMatrix_process)       \
  X(ColorCorrectionMatrix_statistics) X(DefectPixelClusterCorrection_process)                                 \
  X(DefectPixelClusterCorrection_statistics) X(ExposureControl_2_process) X(ExposureControl_2_statistics)     \
  X(FocusControl_process) X(FocusControl_statistics) X(WhiteBalance_process) X(WhiteBalance_statistics)       \
  X(ColorNoiseReduction_process) X(Compand_1_1_process) X(DeMosaic_1_1_process) X(EdgeEnhance_process)        \
  X(GammaCorrection_process) X(GlobalWideDynamicRange_process) X(Isp_process) X(LensShadingCorrection_process) \
  X(Output_process) X(Register_process) X(Sensor_process) X(WideDynamicRange_3_1_process)
// clang-format on
KU_DRIVER_BLOCKS(KU_DRIVER_DECLARE)
#undef KU_DRIVER_DECLARE

/* Inspection for tests and the host. */
const char* KuDriverCall_name(KuDriverCall call);
uint64_t KuDriver_callCount(KuDriver* driver, KuDriverCall call);
/* Every call since the last reset, in order, as "name" or "name(0|1)" for the
 * flag calls, joined by spaces; zero-terminated within capacity. */
size_t KuDriver_journal(KuDriver* driver, char* text, size_t capacity);
void KuDriver_resetCounters(KuDriver* driver);
/* Make a call answer code (without acting) until cleared with code 0. */
void KuDriver_forceResult(KuDriver* driver, KuDriverCall call, KuCommonError code);
bool KuDriver_isInitialized(KuDriver* driver);
bool KuDriver_isStreaming(KuDriver* driver);
bool KuDriver_isRaw(KuDriver* driver);
bool KuDriver_isInject(KuDriver* driver);
uint32_t KuDriver_peek(KuDriver* driver, uint32_t index);

#ifdef __cplusplus
}
#endif
