// The category handlers, one per ISP block or service. X(category text, handler).
#pragma once

#include "quoin/ku_shell.h"

// Each entry pairs the category text a request names with the handler that answers it, and
// expanding the table with a different X gives another list over the same entries. Entries are not
// in text order: "DVC" precedes "DPCC", and "AES_2" follows "EC_2".
#define KU_SHELL_CATEGORIES(X)                                \
  X("A2DNR_3", KuShellAuto2DNoiseReduction_3_process)         \
  X("A3DNR_1_2", KuShellAuto3DNoiseReduction_1_2_process)     \
  X("ABLS", KuShellAutoBlackLevelSubtraction_process)         \
  X("ADPCC", KuShellAutoDefectPixelClusterCorrection_process) \
  X("AE_3", KuShellAutoExposure_3_process)                    \
  X("AF_3", KuShellAutoFocus_3_process)                       \
  X("AFM", KuShellAutoFocusMeasurement_process)               \
  X("AWB_3", KuShellAutoWhiteBalance_3_process)               \
  X("2DNR_3", KuShell2DNoiseReduction_3_process)              \
  X("3DNR_1_2", KuShell3DNoiseReduction_1_2_process)          \
  X("BLS", KuShellBlackLevelSubtraction_process)              \
  X("CCM", KuShellColorCorrectionMatrix_process)              \
  X("CNR", KuShellColorNoiseReduction_process)                \
  X("CPD_1_1", KuShellCompand_1_1_process)                    \
  X("DMSC_1_1", KuShellDeMosaic_1_1_process)                  \
  X("DVC", KuShellDevice_process)                             \
  X("DPCC", KuShellDefectPixelClusterCorrection_process)      \
  X("EE", KuShellEdgeEnhance_process)                         \
  X("EC_2", KuShellExposureControl_2_process)                 \
  X("AES_2", KuShellAutoExposureStatistics_2_process)         \
  X("FC", KuShellFocusControl_process)                        \
  X("GC", KuShellGammaCorrection_process)                     \
  X("GWDR", KuShellGlobalWideDynamicRange_process)            \
  X("IPT", KuShellInput_process)                              \
  X("ISP", KuShellIsp_process)                                \
  X("LSC", KuShellLensShadingCorrection_process)              \
  X("OPT", KuShellOutput_process)                             \
  X("RPT", KuShellReport_process)                             \
  X("RGT", KuShellRegister_process)                           \
  X("SS", KuShellSensor_process)                              \
  X("ST", KuShellSetting_process)                             \
  X("TL", KuShellTile_process)                                \
  X("TM", KuShellTransmit_process)                            \
  X("WB", KuShellWhiteBalance_process)                        \
  X("WDR_3_1", KuShellWideDynamicRange_3_1_process)

#ifdef __cplusplus
extern "C" {
#endif

// Takes the category text only to fit the X(category, handler) shape and ignores it. Each
// expansion is one prototype with KuShellHandler's signature, so any handler can be stored as that
// pointer type.
#define KU_SHELL_DECLARE_HANDLER(category, handler) \
  KuCommonError handler(KuShell* shell, const char* key, KuJsonValue* value);
// One prototype for each of the 35 entries above, in table order.
KU_SHELL_CATEGORIES(KU_SHELL_DECLARE_HANDLER)
/* Exported but not registered: every key answers 10. */
KU_SHELL_DECLARE_HANDLER("AEM_2", KuShellAutoExposureMeasurement_2_process)
#undef KU_SHELL_DECLARE_HANDLER

#ifdef __cplusplus
}
#endif
