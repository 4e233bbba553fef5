// Field tables of every category, in record order, and the defaults.
#include "database_layout.h"

#include <array>
#include <cstring>

namespace welk {
namespace {

// Builds one Field from its JSON key, a type tag, the member's byte offset inside R and up to
// three array extents, where 0 means the dimension is unused; any Field member after c keeps its
// zero default.
#define KU_F(R, key, m, T, a, b, c) \
  Field { key, Type::T, offsetof(R, m), a, b, c }
// Scalar field whose key is the member name turned into text, so KU_S(NR2, sigma, f32) gets the
// key "sigma".
#define KU_S(R, m, T) KU_F(R, #m, m, T, 0, 0, 0)
// One-dimensional array of n elements, for example gains with 20 points.
#define KU_A(R, m, T, n) KU_F(R, #m, m, T, n, 0, 0)
// Two-dimensional array: KU_A2(ABE, bls, u32, kGains, 4) describes 20 rows of 4.
#define KU_A2(R, m, T, a, b) KU_F(R, #m, m, T, a, b, 0)
// Three-dimensional array, as used for the [20][2][3] defect-correction arrays.
#define KU_A3(R, m, T, a, b, c) KU_F(R, #m, m, T, a, b, c)
// An index or row count: values above max would select no entry.
#define KU_INDEX(R, m, T, max) \
  Field { #m, Type::T, offsetof(R, m), 0, 0, 0, max }
// Text field whose first extent is the member's byte capacity, so driverName gets 20 and query
// gets 10240.
#define KU_TEXT(R, m) KU_F(R, #m, m, text, sizeof(R::m), 0, 0)

// Shorthand for the 20 gain points used by every auto-table entry.
constexpr uint32_t kGains = KU_DATABASE_GAIN_POINTS;

using NR2 = KuDatabase2DNoiseReduction_3;
// Keys match the member names; the order of each field list follows its record.
constexpr Field kNoiseReduction2D[] = {KU_S(NR2, state, u32), KU_S(NR2, isPreGamma, boolean), KU_S(NR2, sigma, f32),
                                       KU_S(NR2, strength, u8), KU_S(NR2, isStatistics, boolean)};
using NR3 = KuDatabase3DNoiseReduction_1_2;
constexpr Field kNoiseReduction3D[] = {KU_S(NR3, state, u32), KU_S(NR3, delta, u16), KU_S(NR3, motionInv, u32),
                                       KU_S(NR3, strength, u8), KU_S(NR3, isStatistics, boolean)};

using A2E = KuDatabaseAuto2DNoiseReduction_3Entry;
// Offsets in the entry tables are relative to one entry struct; the owning Group supplies where
// the table starts and the size of each entry.
constexpr Field kAuto2DEntry[] = {KU_A(A2E, gains, f32, kGains), KU_A(A2E, preGamma, u8, kGains),
                                  KU_A(A2E, sigma, f32, kGains), KU_A(A2E, strength, u8, kGains)};
using A3E = KuDatabaseAuto3DNoiseReduction_1_2Entry;
constexpr Field kAuto3DEntry[] = {KU_A(A3E, delta, u16, kGains), KU_A(A3E, gains, f32, kGains),
                                  KU_A(A3E, motionInv, u32, kGains), KU_A(A3E, strength, u16, kGains)};
using ABE = KuDatabaseAutoBlackLevelSubtractionEntry;
constexpr Field kAutoBlsEntry[] = {KU_A2(ABE, bls, u32, kGains, 4), KU_A(ABE, gains, f32, kGains)};
using ADE = KuDatabaseAutoDefectPixelClusterCorrectionEntry;
constexpr Field kAutoDpccEntry[] = {KU_A(ADE, gains, f32, kGains),
                                    KU_A3(ADE, lineMadFac, u8, kGains, 2, 3),
                                    KU_A3(ADE, lineThresh, u8, kGains, 2, 3),
                                    KU_A2(ADE, methodsSet, u16, kGains, 3),
                                    KU_A(ADE, outMode, u8, kGains),
                                    KU_A3(ADE, pgFac, u8, kGains, 2, 3),
                                    KU_A3(ADE, rgFac, u8, kGains, 2, 3),
                                    KU_A3(ADE, rndOffs, u8, kGains, 2, 3),
                                    KU_A3(ADE, rndThresh, u8, kGains, 2, 3),
                                    KU_A3(ADE, roLimits, u8, kGains, 2, 3),
                                    KU_A(ADE, setUse, u8, kGains)};

// Each auto record's own field list holds only tableIndex, capped at 19 so it always names an
// entry.
constexpr Field kTableIndexOf2D[] = {
    KU_INDEX(KuDatabaseAuto2DNoiseReduction_3, tableIndex, u64, KU_DATABASE_TABLE_ENTRIES - 1)};
constexpr Field kTableIndexOf3D[] = {
    KU_INDEX(KuDatabaseAuto3DNoiseReduction_1_2, tableIndex, u64, KU_DATABASE_TABLE_ENTRIES - 1)};
constexpr Field kTableIndexOfBls[] = {
    KU_INDEX(KuDatabaseAutoBlackLevelSubtraction, tableIndex, u64, KU_DATABASE_TABLE_ENTRIES - 1)};
constexpr Field kTableIndexOfDpcc[] = {
    KU_INDEX(KuDatabaseAutoDefectPixelClusterCorrection, tableIndex, u64, KU_DATABASE_TABLE_ENTRIES - 1)};

// A group keyed "table" that records the array's offset, the entry size and a count of 20, so one
// entry field list describes each of the 20 entries.
#define KU_TABLE(R, E, fields) \
  Group { "table", offsetof(R, table), sizeof(E), KU_DATABASE_TABLE_ENTRIES, fields }
constexpr Group kAuto2DGroups[] = {KU_TABLE(KuDatabaseAuto2DNoiseReduction_3, A2E, kAuto2DEntry)};
constexpr Group kAuto3DGroups[] = {KU_TABLE(KuDatabaseAuto3DNoiseReduction_1_2, A3E, kAuto3DEntry)};
constexpr Group kAutoBlsGroups[] = {KU_TABLE(KuDatabaseAutoBlackLevelSubtraction, ABE, kAutoBlsEntry)};
constexpr Group kAutoDpccGroups[] = {KU_TABLE(KuDatabaseAutoDefectPixelClusterCorrection, ADE, kAutoDpccEntry)};

using AE = KuDatabaseAutoExposure_3;
// roiNumber is checked against 25, the number of roiWindow rows, rather than 24, so it is treated
// as a count.
constexpr Field kAutoExposure[] = {KU_S(AE, antiFlickerMode, u16),
                                   KU_S(AE, autoHdrEnable, boolean),
                                   KU_S(AE, dampOver, f32),
                                   KU_S(AE, dampOverGain, f32),
                                   KU_S(AE, dampOverRatio, f32),
                                   KU_S(AE, dampUnder, f32),
                                   KU_S(AE, dampUnderGain, f32),
                                   KU_S(AE, dampUnderRatio, f32),
                                   KU_A(AE, expV2WindowWeight, f32, 1024),
                                   KU_S(AE, frameCalEnable, boolean),
                                   KU_A(AE, lowLightHdrGain, f32, 8),
                                   KU_S(AE, lowLightHdrLevel, u32),
                                   KU_A(AE, lowLightHdrRepress, f32, 8),
                                   KU_A(AE, lowLightLinearGain, f32, 8),
                                   KU_S(AE, lowLightLinearLevel, u32),
                                   KU_A(AE, lowLightLinearRepress, f32, 8),
                                   KU_S(AE, motionFilter, f32),
                                   KU_S(AE, motionThreshold, f32),
                                   KU_INDEX(AE, roiNumber, u8, KU_DATABASE_ROI_ROWS),
                                   KU_S(AE, roiWeight, f32),
                                   KU_A2(AE, roiWindow, f32, KU_DATABASE_ROI_ROWS, KU_DATABASE_ROI_COLUMNS),
                                   KU_S(AE, semMode, u16),
                                   KU_S(AE, setPoint, f32),
                                   KU_S(AE, targetFilter, f32),
                                   KU_S(AE, tolerance, f32),
                                   KU_S(AE, userDefinedPeriodus, f32),
                                   KU_S(AE, wdrContrastMax, f32),
                                   KU_S(AE, wdrContrastMin, f32)};

using AES = KuDatabaseAutoExposureStatistics_2;
// The dotted rectangle keys nest the JSON names; mean and histogram are left out, so they are
// never saved or loaded.
constexpr Field kExposureStatistics[] = {KU_S(AES, inputSelect, u16),
                                         KU_S(AES, ratio, f32),
                                         KU_F(AES, "rectangle.height", rectangleHeight, i32, 0, 0, 0),
                                         KU_F(AES, "rectangle.offset.x", rectangleOffsetX, i32, 0, 0, 0),
                                         KU_F(AES, "rectangle.offset.y", rectangleOffsetY, i32, 0, 0, 0),
                                         KU_F(AES, "rectangle.width", rectangleWidth, i32, 0, 0, 0)};

// Only state is saved for this record.
constexpr Field kExposureMeasurement[] = {KU_S(KuDatabaseAutoExposureMeasurement_2, state, u32)};

using AF = KuDatabaseAutoFocus_3;
// pdFocal is saved as 48 signed values, while focalFilter and shapeFilter have 5 each.
constexpr Field kAutoFocus[] = {KU_S(AF, cMotionThreshold, f32),
                                KU_S(AF, cMseTolerance, f32),
                                KU_S(AF, cPdConfThreshold, f32),
                                KU_S(AF, cPointsOfCurve, u8),
                                KU_S(AF, cStableTolerance, f32),
                                KU_A(AF, focalFilter, f32, 5),
                                KU_S(AF, focalStableThreshold, f32),
                                KU_S(AF, maxFocal, u16),
                                KU_S(AF, minFocal, u16),
                                KU_S(AF, mode, u16),
                                KU_S(AF, pdDistance, i32),
                                KU_A(AF, pdFocal, i32, 48),
                                KU_S(AF, pdRoiIndex, u16),
                                KU_S(AF, pdShiftThreshold, f32),
                                KU_S(AF, pdStableCountMax, u8),
                                KU_A(AF, shapeFilter, f32, 5),
                                KU_A(AF, weightWindow, f32, 9)};

using AFM = KuDatabaseAutoFocusMeasurement;
// Measurement results such as the luminance, pixel-count and sharpness fields are listed here, so
// a parsed text can overwrite them like any other field.
constexpr Field kFocusMeasurement[] = {
    KU_S(AFM, state, u32),      KU_S(AFM, threshold, u32),  KU_S(AFM, windowId, u16),   KU_A(AFM, window, u16, 4),
    KU_S(AFM, luminanceA, u32), KU_S(AFM, luminanceB, u32), KU_S(AFM, luminanceC, u32), KU_S(AFM, pixelCntA, u32),
    KU_S(AFM, pixelCntB, u32),  KU_S(AFM, pixelCntC, u32),  KU_S(AFM, sharpnessA, u32), KU_S(AFM, sharpnessB, u32),
    KU_S(AFM, sharpnessC, u32)};

using AWB = KuDatabaseAutoWhiteBalance_3;
// As in the exposure record, roiNumber here may reach 25.
constexpr Field kAutoWhiteBalance[] = {KU_A(AWB, awbTemWeight, f32, 7),
                                       KU_S(AWB, mode, u16),
                                       KU_INDEX(AWB, roiNumber, u8, KU_DATABASE_ROI_ROWS),
                                       KU_S(AWB, roiWeight, f32),
                                       KU_A2(AWB, roiWindow, f32, KU_DATABASE_ROI_ROWS, KU_DATABASE_ROI_COLUMNS),
                                       KU_S(AWB, useCcMatrix, boolean),
                                       KU_S(AWB, useCcOffset, boolean),
                                       KU_S(AWB, useDamping, boolean)};

using BLS = KuDatabaseBlackLevelSubtraction;
// data holds the 4 values that setDefaults sets to 64.
constexpr Field kBlackLevel[] = {KU_S(BLS, state, u32), KU_S(BLS, isOverrideCalibration, boolean),
                                 KU_A(BLS, data, u32, 4), KU_S(BLS, isStatistics, boolean)};

using CCM = KuDatabaseColorCorrectionMatrix;
// importCount and importBuffers are left out, so the transfer buffers stay out of JSON; ccMatrix
// and ccOffset are the values that KuDatabaseColorCorrectionMatrix_parse2 overwrites.
constexpr Field kColorCorrection[] = {KU_S(CCM, state, u32), KU_A(CCM, ccMatrix, f32, 9), KU_A(CCM, ccOffset, f32, 3),
                                      KU_S(CCM, isOverrideCalibration, boolean)};

using CNR = KuDatabaseColorNoiseReduction;
// All four members are saved under their own names.
constexpr Field kColorNoiseReduction[] = {KU_S(CNR, state, u32), KU_S(CNR, lineWidth, u16), KU_S(CNR, ths1, u16),
                                          KU_S(CNR, ths2, u16)};

using CPD = KuDatabaseCompand_1_1;
// Both 64-point curves are saved in full.
constexpr Field kCompand[] = {KU_S(CPD, state, u32),
                              KU_A(CPD, bls, u32, 4),
                              KU_S(CPD, blsEnable, boolean),
                              KU_A(CPD, expandCurveX, u32, 64),
                              KU_A(CPD, expandCurveY, u32, 64),
                              KU_S(CPD, expandUseOutYCurve, boolean)};

using DPCC = KuDatabaseDefectPixelClusterCorrection;
// Both position arrays are always saved and parsed with 2048 values each.
constexpr Field kDefectPixel[] = {KU_S(DPCC, state, u32),
                                  KU_S(DPCC, bptEnable, boolean),
                                  KU_S(DPCC, bptNum, u16),
                                  KU_S(DPCC, bptOutMode, u8),
                                  KU_A(DPCC, bptPosX, u16, 2048),
                                  KU_A(DPCC, bptPosY, u16, 2048),
                                  KU_A2(DPCC, lineMadFac, u8, 2, 3),
                                  KU_A2(DPCC, lineThresh, u8, 2, 3),
                                  KU_A(DPCC, methodsSet, u16, 3),
                                  KU_S(DPCC, outMode, u8),
                                  KU_A2(DPCC, pgFac, u8, 2, 3),
                                  KU_A2(DPCC, rgFac, u8, 2, 3),
                                  KU_A2(DPCC, rndOffs, u8, 2, 3),
                                  KU_A2(DPCC, rndThresh, u8, 2, 3),
                                  KU_A2(DPCC, roLimits, u8, 2, 3),
                                  KU_S(DPCC, setUse, u8),
                                  KU_S(DPCC, isStatistics, boolean)};

using DMSC = KuDatabaseDeMosaic_1_1;
// The signed centre offsets use i16, and they are the only i16 fields in the layout.
constexpr Field kDemosaic[] = {KU_S(DMSC, state, u32),         KU_S(DMSC, cacEnable, boolean),
                               KU_S(DMSC, fltEnable, boolean), KU_S(DMSC, isOverrideCalibration, boolean),
                               KU_S(DMSC, threshold, u8),      KU_S(DMSC, aBlue, f32),
                               KU_S(DMSC, aRed, f32),          KU_S(DMSC, bBlue, f32),
                               KU_S(DMSC, bRed, f32),          KU_S(DMSC, cBlue, f32),
                               KU_S(DMSC, centerHOffs, i16),   KU_S(DMSC, centerVOffs, i16),
                               KU_S(DMSC, cRed, f32),          KU_S(DMSC, chrHMode, u16),
                               KU_S(DMSC, chrVMode, u16),      KU_S(DMSC, denoiseLevel, u8),
                               KU_S(DMSC, sharpenLevel, u8)};

using EE = KuDatabaseEdgeEnhance;
// Every member of the edge-enhance record is listed.
constexpr Field kEdgeEnhance[] = {KU_S(EE, state, u32),   KU_S(EE, edgeGain, u32), KU_S(EE, srcStrength, u8),
                                  KU_S(EE, strength, u8), KU_S(EE, uvGain, u16),   KU_S(EE, yDownGain, u32),
                                  KU_S(EE, yUpGain, u32)};

using EC = KuDatabaseExposureControl_2;
// Analog and digital gains use the dotted keys "gain.analog" and "gain.digital", while
// integrationTime keeps its member name.
constexpr Field kExposureControl[] = {KU_S(EC, state, u32), KU_F(EC, "gain.analog", gainAnalog, f32, 4, 0, 0),
                                      KU_F(EC, "gain.digital", gainDigital, f32, 4, 0, 0),
                                      KU_A(EC, integrationTime, f32, 4), KU_S(EC, totalGain, f32)};

using FC = KuDatabaseFocusControl;
// Three scalars with no arrays.
constexpr Field kFocusControl[] = {KU_S(FC, state, u32), KU_S(FC, mode, u16), KU_S(FC, position, u32)};

using GC = KuDatabaseGammaCorrection;
// A 17-point curve plus the choice of a standard value.
constexpr Field kGammaCorrection[] = {KU_S(GC, state, u32), KU_A(GC, curve, u16, 17), KU_S(GC, curveMode, u16),
                                      KU_S(GC, isStandard, boolean), KU_S(GC, standardVal, f32)};

using GWDR = KuDatabaseGlobalWideDynamicRange;
// A 33-point curve; mode is one byte.
constexpr Field kGlobalWdr[] = {KU_S(GWDR, state, u32),     KU_A(GWDR, curve, u16, 33), KU_S(GWDR, gamma, f32),
                                KU_S(GWDR, lumOffset, u16), KU_S(GWDR, mode, u8),       KU_S(GWDR, rgbOffset, u16)};

using LSC = KuDatabaseLensShadingCorrection;
// 4 × 289 = 1156 values, plus 8 x sizes and 8 y sizes.
constexpr Field kLensShading[] = {KU_S(LSC, state, u32), KU_A2(LSC, matrix, u16, 4, 289), KU_A(LSC, xSize, u16, 8),
                                  KU_A(LSC, ySize, u16, 8)};

using WB = KuDatabaseWhiteBalance;
// Four gains, all defaulting to 1.0.
constexpr Field kWhiteBalance[] = {KU_S(WB, state, u32), KU_A(WB, gain, f32, 4)};

using WDR = KuDatabaseWideDynamicRange_3_1;
// Three strength and gain scalars beside state.
constexpr Field kWdr[] = {KU_S(WDR, state, u32), KU_S(WDR, globalStrength, u16), KU_S(WDR, maxGain, u8),
                          KU_S(WDR, strength, u8)};

using IP = KuDatabaseInputPath;
// Per-path fields; offsets are relative to one KuDatabaseInputPath, and the "paths" group below
// repeats them for each path.
constexpr Field kInputPath[] = {KU_S(IP, bayerPattern, u16),
                                KU_S(IP, bufferLength, u64),
                                KU_S(IP, isEnable, boolean),
                                KU_S(IP, format, u16),
                                KU_F(IP, "rectangle.height", rectangleHeight, i32, 0, 0, 0),
                                KU_F(IP, "rectangle.width", rectangleWidth, i32, 0, 0, 0),
                                KU_S(IP, stitchingMode, u16)};
using IPT = KuDatabaseInput;
// pathIndex is capped at 2, one below the three input paths.
constexpr Field kInput[] = {
    KU_S(IPT, framerate, f32),        KU_S(IPT, type, u32),
    KU_S(IPT, isInject, boolean),     KU_S(IPT, isInjectLive, boolean),
    KU_S(IPT, isInjectMeta, boolean), KU_INDEX(IPT, pathIndex, u64, KU_DATABASE_INPUT_PATHS - 1),
    KU_S(IPT, isRaw, boolean),        KU_S(IPT, isRawHdr, boolean),
    KU_S(IPT, isStream, boolean)};
// Three entries, stride sizeof(KuDatabaseInputPath), saved under the key "paths".
constexpr Group kInputGroups[] = {{"paths", offsetof(IPT, paths), sizeof(IP), KU_DATABASE_INPUT_PATHS, kInputPath}};

using OP = KuDatabaseOutputPath;
// The output paths have bitsIndex but no stitchingMode, unlike the input paths.
constexpr Field kOutputPath[] = {KU_S(OP, bayerPattern, u16),
                                 KU_S(OP, bitsIndex, u16),
                                 KU_S(OP, bufferLength, u64),
                                 KU_S(OP, isEnable, boolean),
                                 KU_S(OP, format, u16),
                                 KU_F(OP, "rectangle.height", rectangleHeight, i32, 0, 0, 0),
                                 KU_F(OP, "rectangle.width", rectangleWidth, i32, 0, 0, 0)};
using OPT = KuDatabaseOutput;
// pathIndex is capped at 5, one below the six output paths.
constexpr Field kOutput[] = {KU_S(OPT, snapshotNumber, u64),
                             KU_INDEX(OPT, pathIndex, u64, KU_DATABASE_OUTPUT_PATHS - 1)};
// Six entries, stride sizeof(KuDatabaseOutputPath), saved under the key "paths".
constexpr Group kOutputGroups[] = {{"paths", offsetof(OPT, paths), sizeof(OP), KU_DATABASE_OUTPUT_PATHS, kOutputPath}};

using SM = KuDatabaseSensorMode;
// Compression settings use dotted keys, and so do the rectangle fields.
constexpr Field kSensorMode[] = {KU_S(SM, autoFocusMode, u16),
                                 KU_S(SM, bayerPattern, u16),
                                 KU_S(SM, bitWidth, u32),
                                 KU_F(SM, "compress.isEnable", compressIsEnable, u8, 0, 0, 0),
                                 KU_F(SM, "compress.xBit", compressXBit, u32, 0, 0, 0),
                                 KU_F(SM, "compress.yBit", compressYBit, u32, 0, 0, 0),
                                 KU_S(SM, fpsMax, u16),
                                 KU_S(SM, nativeMode, u16),
                                 KU_F(SM, "rectangle.height", rectangleHeight, i32, 0, 0, 0),
                                 KU_F(SM, "rectangle.width", rectangleWidth, i32, 0, 0, 0),
                                 KU_S(SM, stitchingMode, u16),
                                 KU_S(SM, type, u32)};
using SS = KuDatabaseSensor;
// modeIndex is capped at 11; the two text fields carry their byte capacities; the test-pattern
// members use the dotted keys "testPattern.isEnable" and "testPattern.type".
constexpr Field kSensor[] = {KU_INDEX(SS, modeIndex, u16, KU_DATABASE_SENSOR_MODES - 1), KU_TEXT(SS, driverName),
                             KU_TEXT(SS, query),
                             KU_F(SS, "testPattern.isEnable", testPatternIsEnable, boolean, 0, 0, 0),
                             KU_F(SS, "testPattern.type", testPatternType, u16, 0, 0, 0)};
// Twelve modes, saved under the key "modes".
constexpr Group kSensorGroups[] = {{"modes", offsetof(SS, modes), sizeof(SM), KU_DATABASE_SENSOR_MODES, kSensorMode}};

// Two scalars saved for the ISP record.
constexpr Field kIsp[] = {KU_S(KuDatabaseIsp, isEnable, boolean), KU_S(KuDatabaseIsp, hwId, u32)};
// Three 16-bit members saved for the device record.
constexpr Field kDevice[] = {KU_S(KuDatabaseDevice, operation, u16), KU_S(KuDatabaseDevice, portId, u16),
                             KU_S(KuDatabaseDevice, workMode, u16)};
// Four 16-bit members saved for the tile record.
constexpr Field kTile[] = {KU_S(KuDatabaseTile, joint, u16), KU_S(KuDatabaseTile, numberX, u16),
                           KU_S(KuDatabaseTile, numberY, u16), KU_S(KuDatabaseTile, operation, u16)};
// Only protocol is saved; isReset, settingCount and the settings buffers stay out of JSON.
constexpr Field kSetting[] = {KU_S(KuDatabaseSetting, protocol, u32)};
// direction is left out, so only address, type and value have keys.
constexpr Field kRegister[] = {KU_TEXT(KuDatabaseRegister, address), KU_S(KuDatabaseRegister, type, u32),
                               KU_TEXT(KuDatabaseRegister, value)};
// Four 32-bit members saved for the report record.
constexpr Field kReport[] = {KU_S(KuDatabaseReport, database, u32), KU_S(KuDatabaseReport, driver, u32),
                             KU_S(KuDatabaseReport, shell, u32), KU_S(KuDatabaseReport, transmit, u32)};
// The address text and the streaming flag are both saved.
constexpr Field kTransmit[] = {KU_TEXT(KuDatabaseTransmit, nginxIp), KU_S(KuDatabaseTransmit, isStreamable, boolean)};

// Category with its name, the offset of its record inside KuDatabaseRecords, true to mark it as
// saved, its scalar fields and no groups.
#define KU_C(name, member, fields)                              \
  Category {                                                    \
    name, offsetof(KuDatabaseRecords, member), true, fields, {} \
  }
// Same as KU_C, but with groups for the record's repeated sub-structs.
#define KU_CG(name, member, fields, groups) \
  Category { name, offsetof(KuDatabaseRecords, member), true, fields, groups }

// Registers are a peek/poke channel, not tuning: queried but never saved.
const Category kCategories[] = {
    KU_C("2DNR_3", noiseReduction2D, kNoiseReduction2D),
    KU_C("3DNR_1_2", noiseReduction3D, kNoiseReduction3D),
    KU_CG("A2DNR_3", autoNoiseReduction2D, kTableIndexOf2D, kAuto2DGroups),
    KU_CG("A3DNR_1_2", autoNoiseReduction3D, kTableIndexOf3D, kAuto3DGroups),
    KU_CG("ABLS", autoBlackLevel, kTableIndexOfBls, kAutoBlsGroups),
    KU_CG("ADPCC", autoDefectPixel, kTableIndexOfDpcc, kAutoDpccGroups),
    KU_C("AE_3", autoExposure, kAutoExposure),
    KU_C("AES_2", exposureStatistics, kExposureStatistics),
    KU_C("AEM_2", exposureMeasurement, kExposureMeasurement),
    KU_C("AF_3", autoFocus, kAutoFocus),
    KU_C("AFM", focusMeasurement, kFocusMeasurement),
    KU_C("AWB_3", autoWhiteBalance, kAutoWhiteBalance),
    KU_C("BLS", blackLevel, kBlackLevel),
    KU_C("CCM", colorCorrectionMatrix, kColorCorrection),
    KU_C("CNR", colorNoiseReduction, kColorNoiseReduction),
    KU_C("CPD_1_1", compand, kCompand),
    KU_C("DPCC", defectPixel, kDefectPixel),
    KU_C("DMSC_1_1", demosaic, kDemosaic),
    KU_C("EE", edgeEnhance, kEdgeEnhance),
    KU_C("EC_2", exposureControl, kExposureControl),
    KU_C("FC", focusControl, kFocusControl),
    KU_C("GC", gammaCorrection, kGammaCorrection),
    KU_C("GWDR", globalWdr, kGlobalWdr),
    KU_C("LSC", lensShading, kLensShading),
    KU_C("WB", whiteBalance, kWhiteBalance),
    KU_C("WDR_3_1", wdr, kWdr),
    KU_CG("IPT", input, kInput, kInputGroups),
    KU_CG("OPT", output, kOutput, kOutputGroups),
    KU_CG("SS", sensor, kSensor, kSensorGroups),
    KU_C("ISP", isp, kIsp),
    KU_C("DVC", device, kDevice),
    KU_C("TL", tile, kTile),
    KU_C("ST", setting, kSetting),
    Category{"RGT", offsetof(KuDatabaseRecords, registers), false, kRegister, {}},
    KU_C("RPT", report, kReport),
    KU_C("TM", transmit, kTransmit),
};

// Assigns value to every element of a fixed array; N comes from the array type, so no length can
// go wrong.
template <typename T, size_t N>
void fill(T (&array)[N], T value) {
  for (T& element : array) element = value;
}

}  // namespace

// Exposes the categories in table order, which is the order the records are walked.
std::span<const Category> categories() { return kCategories; }

// Linear scan with an exact, case-sensitive strcmp, so "ae_3" does not find "AE_3"; name must not
// be null.
const Category* findCategory(const char* name) {
  for (const Category& category : kCategories) {
    if (std::strcmp(category.name, name) == 0) return &category;
  }
  // Returned for any name not in the table.
  return nullptr;
}

// Writes only the fields whose default is not zero; every other field keeps whatever it held
// before, so the records must be zeroed first to reach a full default state.
void setDefaults(KuDatabaseRecords& r) {
  r.noiseReduction2D.sigma = 1.0f;
  r.noiseReduction2D.strength = 64;
  r.noiseReduction3D.strength = 64;
  r.noiseReduction3D.motionInv = 16;
  for (auto& entry : r.autoNoiseReduction2D.table) {
    // Gains cycle through the powers of two up to 128: points 0 to 7 get 1 to 128, and point 8
    // starts again at 1.
    for (uint32_t i = 0; i < KU_DATABASE_GAIN_POINTS; ++i) entry.gains[i] = static_cast<float>(1u << (i % 8));
    fill(entry.sigma, 1.0f);
    fill(entry.strength, uint8_t{64});
  }
  for (auto& entry : r.autoNoiseReduction3D.table) {
    for (uint32_t i = 0; i < KU_DATABASE_GAIN_POINTS; ++i) entry.gains[i] = static_cast<float>(1u << (i % 8));
    fill(entry.strength, uint16_t{64});
  }
  for (auto& entry : r.autoBlackLevel.table) {
    // Every one of the 20 × 4 black levels in each entry becomes 64.
    for (auto& row : entry.bls) fill(row, 64u);
    fill(entry.gains, 1.0f);
  }
  // Only the gains are set; the defect-correction arrays stay as they were.
  for (auto& entry : r.autoDefectPixel.table) fill(entry.gains, 1.0f);

  // The exposure defaults below give only these fields values other than zero; roiWeight is set to
  // 0 explicitly.
  KuDatabaseAutoExposure_3& ae = r.autoExposure;
  ae.setPoint = 50.0f;
  ae.tolerance = 7.5f;
  ae.dampOver = 0.2f;
  ae.dampUnder = 0.6f;
  ae.targetFilter = 0.5f;
  ae.motionFilter = 0.5f;
  ae.motionThreshold = 0.7f;
  ae.roiWeight = 0.0f;
  ae.wdrContrastMax = 110.0f;
  ae.wdrContrastMin = 10.0f;
  ae.userDefinedPeriodus = 10000.0f;
  fill(ae.expV2WindowWeight, 1.0f);

  // The statistics window defaults to a ratio of 1.0 and a 1920 × 1080 rectangle at offset 0,0
  // from the zeroed state.
  r.exposureStatistics.ratio = 1.0f;
  r.exposureStatistics.rectangleWidth = 1920;
  r.exposureStatistics.rectangleHeight = 1080;
  r.autoFocus.maxFocal = 1023;
  r.autoFocus.cPointsOfCurve = 16;
  // All three white-balance switches are on, and the 7 temperature weights are 1.0.
  r.autoWhiteBalance.useCcMatrix = true;
  r.autoWhiteBalance.useCcOffset = true;
  r.autoWhiteBalance.useDamping = true;
  fill(r.autoWhiteBalance.awbTemWeight, 1.0f);
  // The four black levels are set to 64.
  fill(r.blackLevel.data, 64u);
  // The 3 × 3 identity in row order; ccOffset is left as it is.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(r.colorCorrectionMatrix.ccMatrix, identity, sizeof identity);
  // A straight ramp: point 1 gets 64 on both axes, and point 63 gets 4032.
  for (uint32_t i = 0; i < 64; ++i) r.compand.expandCurveX[i] = r.compand.expandCurveY[i] = i * 64;
  // The same 16-bit value goes into each of the three method sets.
  fill(r.defectPixel.methodsSet, uint16_t{0x1D1D});
  r.edgeEnhance.strength = 100;
  r.edgeEnhance.srcStrength = 1;
  // The other edge-enhance gains keep their prior value.
  r.edgeEnhance.uvGain = 1024;
  fill(r.exposureControl.gainAnalog, 1.0f);
  fill(r.exposureControl.gainDigital, 1.0f);
  // Integration time is 0.01 for each of the 4 channels.
  fill(r.exposureControl.integrationTime, 0.01f);
  r.exposureControl.totalGain = 1.0f;
  // Point i gets i × 64 up to 1023: i = 16 would give 1024, so it is clipped.
  for (uint32_t i = 0; i < 17; ++i) r.gammaCorrection.curve[i] = static_cast<uint16_t>(i * 64 > 1023 ? 1023 : i * 64);
  r.gammaCorrection.isStandard = true;
  r.gammaCorrection.standardVal = 2.2f;
  // Point i gets i × 128 up to 4095: i = 32 would give 4096, so it is clipped.
  for (uint32_t i = 0; i < 33; ++i) r.globalWdr.curve[i] = static_cast<uint16_t>(i * 128 > 4095 ? 4095 : i * 128);
  r.globalWdr.gamma = 1.0f;
  // All 4 × 289 shading values and the 8 + 8 sizes get fixed defaults.
  for (auto& row : r.lensShading.matrix) fill(row, uint16_t{1024});
  fill(r.lensShading.xSize, uint16_t{120});
  fill(r.lensShading.ySize, uint16_t{68});
  fill(r.whiteBalance.gain, 1.0f);
  // Three dynamic-range defaults.
  r.wdr.globalStrength = 128;
  r.wdr.maxGain = 16;
  r.wdr.strength = 128;

  // Each input path gets 1920 × 1080, but only path 0 is enabled.
  r.input.framerate = 30.0f;
  for (auto& path : r.input.paths) {
    path.rectangleWidth = 1920;
    path.rectangleHeight = 1080;
  }
  r.input.paths[0].isEnable = true;
  // Each output path gets 1920 × 1080, and again only path 0 is enabled.
  for (auto& path : r.output.paths) {
    path.rectangleWidth = 1920;
    path.rectangleHeight = 1080;
  }
  r.output.paths[0].isEnable = true;
  // All 12 sensor modes share the same 12-bit, 30 fps, 1920 × 1080 defaults.
  for (auto& mode : r.sensor.modes) {
    mode.bitWidth = 12;
    mode.fpsMax = 30;
    mode.rectangleWidth = 1920;
    mode.rectangleHeight = 1080;
  }
  // The 10-character default name plus its terminator fits in the 20-byte field.
  std::strcpy(r.sensor.driverName, "sim-sensor");
  r.isp.isEnable = true;
  // A fixed hardware id; isEnable is set true beside it.
  r.isp.hwId = 0x8000;
  // Address and value both default to the one-character text "0", which fits in their 10 bytes.
  std::strcpy(r.registers.address, "0");
  std::strcpy(r.registers.value, "0");
  // The default text is 9 characters plus the terminator, within the 16 bytes.
  std::strcpy(r.transmit.nginxIp, "127.0.0.1");
}

}  // namespace welk
