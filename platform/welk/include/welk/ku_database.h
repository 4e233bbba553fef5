// libwelk: the tuning database. One settings record per category, queried by
// the category text; the whole database is saved and loaded as JSON text.
// Records are plain C layouts shared with the shell and the driver.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hemmet/ku_common.h"
#include "praxo/ku_json.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every auto-noise, auto-black-level and auto-defect record holds 20 table entries; the layout
// tables cap tableIndex at 19 (entries minus one), so a parsed index of 20 or more refuses the
// text.
#define KU_DATABASE_TABLE_ENTRIES 20
// Each table entry keeps 20 gain points per array, so every per-gain array inside an entry is
// indexed 0 to 19.
#define KU_DATABASE_GAIN_POINTS 20
// Rows of roiWindow in the exposure and white-balance records; roiNumber is checked against this
// count itself (0 to 25 accepted), not against count minus one.
#define KU_DATABASE_ROI_ROWS 25
// Columns of each roiWindow row, so a window holds 25 × 5 = 125 floats, saved as 25 nested arrays
// of 5.
#define KU_DATABASE_ROI_COLUMNS 5
// KuDatabaseInput.pathIndex is capped at 2 when parsed, one below this count.
#define KU_DATABASE_INPUT_PATHS 3
// KuDatabaseOutput.pathIndex is capped at 5 when parsed, one below this count.
#define KU_DATABASE_OUTPUT_PATHS 6
// KuDatabaseSensor.modeIndex is capped at 11 when parsed, one below this count.
#define KU_DATABASE_SENSOR_MODES 12
// 25 = 5 × 5 cells of the exposure mean grid.
#define KU_DATABASE_AES_GRID 25
#define KU_DATABASE_AES_BINS 16

// Opaque handle: callers reach the records only through KuDatabase_open, query, serialize, parse
// and reset, never by layout.
typedef struct KuDatabase KuDatabase;

/* ---- ISP blocks ---- */
typedef struct KuDatabase2DNoiseReduction_3 {
  uint32_t state;
  bool isPreGamma;
  float sigma;
  uint8_t strength;
  bool isStatistics;
} KuDatabase2DNoiseReduction_3;

typedef struct KuDatabase3DNoiseReduction_1_2 {
  uint32_t state;
  uint16_t delta;
  uint32_t motionInv;
  uint8_t strength;
  bool isStatistics;
} KuDatabase3DNoiseReduction_1_2;

typedef struct KuDatabaseAuto2DNoiseReduction_3Entry {
  // Default gains run 1, 2, 4 … 128 and then repeat, because setDefaults uses 1 << (i % 8); point
  // 9 gets 1 << 1 = 2.
  float gains[KU_DATABASE_GAIN_POINTS];
  uint8_t preGamma[KU_DATABASE_GAIN_POINTS];
  float sigma[KU_DATABASE_GAIN_POINTS];
  uint8_t strength[KU_DATABASE_GAIN_POINTS];
} KuDatabaseAuto2DNoiseReduction_3Entry;
typedef struct KuDatabaseAuto2DNoiseReduction_3 {
  // Selects one of the 20 table entries; the layout checks it against 19, so any value above that
  // refuses the whole parsed text.
  uint64_t tableIndex;
  // Saved under the key "table" as 20 objects, each carrying the entry's arrays of 20 gain points.
  KuDatabaseAuto2DNoiseReduction_3Entry table[KU_DATABASE_TABLE_ENTRIES];
} KuDatabaseAuto2DNoiseReduction_3;

typedef struct KuDatabaseAuto3DNoiseReduction_1_2Entry {
  uint16_t delta[KU_DATABASE_GAIN_POINTS];
  float gains[KU_DATABASE_GAIN_POINTS];
  uint32_t motionInv[KU_DATABASE_GAIN_POINTS];
  uint16_t strength[KU_DATABASE_GAIN_POINTS];
} KuDatabaseAuto3DNoiseReduction_1_2Entry;
typedef struct KuDatabaseAuto3DNoiseReduction_1_2 {
  uint64_t tableIndex;
  KuDatabaseAuto3DNoiseReduction_1_2Entry table[KU_DATABASE_TABLE_ENTRIES];
} KuDatabaseAuto3DNoiseReduction_1_2;

typedef struct KuDatabaseAutoBlackLevelSubtractionEntry {
  // 20 rows of 4 values, saved as a nested JSON array; setDefaults sets every value to 64.
  uint32_t bls[KU_DATABASE_GAIN_POINTS][4];
  float gains[KU_DATABASE_GAIN_POINTS];
} KuDatabaseAutoBlackLevelSubtractionEntry;
typedef struct KuDatabaseAutoBlackLevelSubtraction {
  uint64_t tableIndex;
  KuDatabaseAutoBlackLevelSubtractionEntry table[KU_DATABASE_TABLE_ENTRIES];
} KuDatabaseAutoBlackLevelSubtraction;

typedef struct KuDatabaseAutoDefectPixelClusterCorrectionEntry {
  float gains[KU_DATABASE_GAIN_POINTS];
  // This and the other [20][2][3] arrays are saved three levels deep, for 120 numbers per array
  // per entry.
  uint8_t lineMadFac[KU_DATABASE_GAIN_POINTS][2][3];
  uint8_t lineThresh[KU_DATABASE_GAIN_POINTS][2][3];
  uint16_t methodsSet[KU_DATABASE_GAIN_POINTS][3];
  uint8_t outMode[KU_DATABASE_GAIN_POINTS];
  uint8_t pgFac[KU_DATABASE_GAIN_POINTS][2][3];
  uint8_t rgFac[KU_DATABASE_GAIN_POINTS][2][3];
  uint8_t rndOffs[KU_DATABASE_GAIN_POINTS][2][3];
  uint8_t rndThresh[KU_DATABASE_GAIN_POINTS][2][3];
  uint8_t roLimits[KU_DATABASE_GAIN_POINTS][2][3];
  uint8_t setUse[KU_DATABASE_GAIN_POINTS];
} KuDatabaseAutoDefectPixelClusterCorrectionEntry;
typedef struct KuDatabaseAutoDefectPixelClusterCorrection {
  uint64_t tableIndex;
  KuDatabaseAutoDefectPixelClusterCorrectionEntry table[KU_DATABASE_TABLE_ENTRIES];
} KuDatabaseAutoDefectPixelClusterCorrection;

typedef struct KuDatabaseAutoExposure_3 {
  uint16_t antiFlickerMode;
  bool autoHdrEnable;
  float dampOver;
  float dampOverGain;
  float dampOverRatio;
  float dampUnder;
  float dampUnderGain;
  float dampUnderRatio;
  // 1024 weights, each set to 1.0 by setDefaults and saved as one flat array.
  float expV2WindowWeight[1024];
  bool frameCalEnable;
  float lowLightHdrGain[8];
  uint32_t lowLightHdrLevel;
  float lowLightHdrRepress[8];
  float lowLightLinearGain[8];
  uint32_t lowLightLinearLevel;
  float lowLightLinearRepress[8];
  float motionFilter;
  float motionThreshold;
  // Parsed against a maximum of 25, the full row count of roiWindow, so 25 is accepted while 26
  // refuses the text.
  uint8_t roiNumber;
  float roiWeight;
  float roiWindow[KU_DATABASE_ROI_ROWS][KU_DATABASE_ROI_COLUMNS];
  uint16_t semMode;
  float setPoint;
  float targetFilter;
  float tolerance;
  float userDefinedPeriodus;
  float wdrContrastMax;
  float wdrContrastMin;
} KuDatabaseAutoExposure_3;

/* Exposure statistics: a 5x5 grid of mean luminance and a 16-bin histogram,
 * filled by the driver's exposure refresh. */
typedef struct KuDatabaseAutoExposureStatistics_2 {
  uint16_t inputSelect;
  float ratio;
  // The four rectangle fields are saved under dotted keys such as "rectangle.height" and
  // "rectangle.offset.x" rather than their member names.
  int32_t rectangleHeight;
  int32_t rectangleOffsetX;
  int32_t rectangleOffsetY;
  int32_t rectangleWidth;
  // Neither mean nor histogram appears in the layout's field table, so serialize and parse skip
  // them; they reach callers only through KuDatabaseAutoExposureStatistics_2_statistics.
  uint32_t mean[KU_DATABASE_AES_GRID];
  uint32_t histogram[KU_DATABASE_AES_BINS];
} KuDatabaseAutoExposureStatistics_2;

typedef struct KuDatabaseAutoExposureMeasurement_2 {
  uint32_t state;
} KuDatabaseAutoExposureMeasurement_2;

typedef struct KuDatabaseAutoFocus_3 {
  float cMotionThreshold;
  float cMseTolerance;
  float cPdConfThreshold;
  uint8_t cPointsOfCurve;
  float cStableTolerance;
  float focalFilter[5];
  float focalStableThreshold;
  uint16_t maxFocal;
  uint16_t minFocal;
  uint16_t mode;
  int32_t pdDistance;
  int32_t pdFocal[48];
  uint16_t pdRoiIndex;
  float pdShiftThreshold;
  uint8_t pdStableCountMax;
  float shapeFilter[5];
  float weightWindow[9];
} KuDatabaseAutoFocus_3;

typedef struct KuDatabaseAutoFocusMeasurement {
  uint32_t state;
  uint32_t threshold;
  uint16_t windowId;
  uint16_t window[4];
  uint32_t luminanceA;
  uint32_t luminanceB;
  uint32_t luminanceC;
  uint32_t pixelCntA;
  uint32_t pixelCntB;
  uint32_t pixelCntC;
  uint32_t sharpnessA;
  uint32_t sharpnessB;
  uint32_t sharpnessC;
} KuDatabaseAutoFocusMeasurement;

typedef struct KuDatabaseAutoWhiteBalance_3 {
  float awbTemWeight[7];
  uint16_t mode;
  uint8_t roiNumber;
  float roiWeight;
  float roiWindow[KU_DATABASE_ROI_ROWS][KU_DATABASE_ROI_COLUMNS];
  bool useCcMatrix;
  bool useCcOffset;
  bool useDamping;
} KuDatabaseAutoWhiteBalance_3;

typedef struct KuDatabaseBlackLevelSubtraction {
  uint32_t state;
  bool isOverrideCalibration;
  uint32_t data[4];
  bool isStatistics;
} KuDatabaseBlackLevelSubtraction;

typedef struct KuDatabaseColorCorrectionMatrix {
  uint32_t state;
  float ccMatrix[9];
  float ccOffset[3];
  bool isOverrideCalibration;
  // Number of entries in importBuffers that KuDatabaseColorCorrectionMatrix_parse2 reads; with 0
  // the import fails with 15, and neither field is serialized.
  uint64_t importCount;
  KuCommonBuffer* importBuffers; /* owned while an import is under way */
} KuDatabaseColorCorrectionMatrix;

typedef struct KuDatabaseColorNoiseReduction {
  uint32_t state;
  uint16_t lineWidth;
  uint16_t ths1;
  uint16_t ths2;
} KuDatabaseColorNoiseReduction;

typedef struct KuDatabaseCompand_1_1 {
  uint32_t state;
  uint32_t bls[4];
  bool blsEnable;
  // Both curves default to the ramp i × 64, running from 0 at point 0 to 4032 at point 63.
  uint32_t expandCurveX[64];
  uint32_t expandCurveY[64];
  bool expandUseOutYCurve;
} KuDatabaseCompand_1_1;

typedef struct KuDatabaseDefectPixelClusterCorrection {
  uint32_t state;
  bool bptEnable;
  // bptPosX and bptPosY are always saved in full as 2048 values each, whatever bptNum holds.
  uint16_t bptNum;
  uint8_t bptOutMode;
  uint16_t bptPosX[2048];
  uint16_t bptPosY[2048];
  uint8_t lineMadFac[2][3];
  uint8_t lineThresh[2][3];
  uint16_t methodsSet[3];
  uint8_t outMode;
  uint8_t pgFac[2][3];
  uint8_t rgFac[2][3];
  uint8_t rndOffs[2][3];
  uint8_t rndThresh[2][3];
  uint8_t roLimits[2][3];
  uint8_t setUse;
  bool isStatistics;
} KuDatabaseDefectPixelClusterCorrection;

typedef struct KuDatabaseDeMosaic_1_1 {
  uint32_t state;
  bool cacEnable;
  bool fltEnable;
  bool isOverrideCalibration;
  uint8_t threshold;
  float aBlue;
  float aRed;
  float bBlue;
  float bRed;
  float cBlue;
  int16_t centerHOffs;
  int16_t centerVOffs;
  float cRed;
  uint16_t chrHMode;
  uint16_t chrVMode;
  uint8_t denoiseLevel;
  uint8_t sharpenLevel;
} KuDatabaseDeMosaic_1_1;

typedef struct KuDatabaseEdgeEnhance {
  uint32_t state;
  uint32_t edgeGain;
  uint8_t srcStrength;
  uint8_t strength;
  uint16_t uvGain;
  uint32_t yDownGain;
  uint32_t yUpGain;
} KuDatabaseEdgeEnhance;

typedef struct KuDatabaseExposureControl_2 {
  uint32_t state;
  float gainAnalog[4];
  float gainDigital[4];
  float integrationTime[4];
  float totalGain;
} KuDatabaseExposureControl_2;

typedef struct KuDatabaseFocusControl {
  uint32_t state;
  uint16_t mode;
  uint32_t position;
} KuDatabaseFocusControl;

typedef struct KuDatabaseGammaCorrection {
  uint32_t state;
  // Defaults to i × 64 clipped at 1023: point 15 gets 960, and point 16 would be 1024 but is
  // stored as 1023.
  uint16_t curve[17];
  uint16_t curveMode;
  bool isStandard;
  float standardVal;
} KuDatabaseGammaCorrection;

typedef struct KuDatabaseGlobalWideDynamicRange {
  uint32_t state;
  // Defaults to i × 128 clipped at 4095: point 31 gets 3968, and point 32 would be 4096 but is
  // stored as 4095.
  uint16_t curve[33];
  float gamma;
  uint16_t lumOffset;
  uint8_t mode;
  uint16_t rgbOffset;
} KuDatabaseGlobalWideDynamicRange;

typedef struct KuDatabaseLensShadingCorrection {
  uint32_t state;
  // 4 planes of 289 values, saved as 4 nested arrays and defaulting to 1024 everywhere.
  uint16_t matrix[4][289];
  uint16_t xSize[8];
  uint16_t ySize[8];
} KuDatabaseLensShadingCorrection;

typedef struct KuDatabaseWhiteBalance {
  uint32_t state;
  float gain[4];
} KuDatabaseWhiteBalance;

typedef struct KuDatabaseWideDynamicRange_3_1 {
  uint32_t state;
  uint16_t globalStrength;
  uint8_t maxGain;
  uint8_t strength;
} KuDatabaseWideDynamicRange_3_1;

/* ---- pipeline services ---- */
typedef struct KuDatabaseInputPath {
  uint16_t bayerPattern;
  uint64_t bufferLength;
  bool isEnable;
  uint16_t format;
  int32_t rectangleHeight;
  int32_t rectangleWidth;
  uint16_t stitchingMode;
} KuDatabaseInputPath;
typedef struct KuDatabaseInput {
  float framerate;
  KuDatabaseInputPath paths[KU_DATABASE_INPUT_PATHS];
  uint32_t type;
  bool isInject;
  bool isInjectLive;
  bool isInjectMeta;
  // Parsed against a maximum of 2, so it always selects one of the three paths.
  uint64_t pathIndex;
  bool isRaw;
  bool isRawHdr;
  bool isStream;
} KuDatabaseInput;

typedef struct KuDatabaseOutputPath {
  uint16_t bayerPattern;
  uint16_t bitsIndex;
  uint64_t bufferLength;
  bool isEnable;
  uint16_t format;
  int32_t rectangleHeight;
  int32_t rectangleWidth;
} KuDatabaseOutputPath;
typedef struct KuDatabaseOutput {
  KuDatabaseOutputPath paths[KU_DATABASE_OUTPUT_PATHS];
  uint64_t snapshotNumber;
  // Parsed against a maximum of 5, so it always selects one of the six paths.
  uint64_t pathIndex;
} KuDatabaseOutput;

typedef struct KuDatabaseSensorMode {
  uint16_t autoFocusMode;
  uint16_t bayerPattern;
  uint32_t bitWidth;
  // The three compress members are saved under the dotted keys "compress.isEnable",
  // "compress.xBit" and "compress.yBit".
  uint8_t compressIsEnable;
  uint32_t compressXBit;
  uint32_t compressYBit;
  uint16_t fpsMax;
  uint16_t nativeMode;
  int32_t rectangleHeight;
  int32_t rectangleWidth;
  uint16_t stitchingMode;
  uint32_t type;
} KuDatabaseSensorMode;
typedef struct KuDatabaseSensor {
  // Parsed against a maximum of 11, so it always selects one of the 12 modes.
  uint16_t modeIndex;
  KuDatabaseSensorMode modes[KU_DATABASE_SENSOR_MODES];
  // A text field whose capacity, passed to the layout through sizeof, is 20 bytes; the default
  // name fits in it with its terminator.
  char driverName[20];
  // A text field of 10240 bytes of capacity, carried in the record and saved like the other texts.
  char query[10240];
  bool testPatternIsEnable;
  uint16_t testPatternType;
} KuDatabaseSensor;

typedef struct KuDatabaseIsp {
  bool isEnable;
  uint32_t hwId;
} KuDatabaseIsp;

typedef struct KuDatabaseDevice {
  uint16_t operation;
  uint16_t portId;
  uint16_t workMode;
} KuDatabaseDevice;

typedef struct KuDatabaseTile {
  uint16_t joint;
  uint16_t numberX;
  uint16_t numberY;
  uint16_t operation;
} KuDatabaseTile;

/* ---- client services ---- */
typedef struct KuDatabaseSetting {
  // Only protocol is in this category's field table; isReset, settingCount and settings are
  // neither serialized nor parsed.
  bool isReset;
  uint32_t protocol;
  uint64_t settingCount;
  KuCommonBuffer* settings; /* owned while a transfer is under way */
} KuDatabaseSetting;

/* direction: 1 register read, 0 register write. address and value are hex
 * texts ("0x" optional); type is the access width in bits (8, 16, 32; 0 = 32). */
typedef struct KuDatabaseRegister {
  // Text of 10 bytes of capacity for address and for value; setDefaults fills both with "0".
  char address[10];
  // Left out of the register field table, so it is set only through the queried record and never
  // appears in JSON.
  uint8_t direction;
  uint32_t type;
  char value[10];
} KuDatabaseRegister;

typedef struct KuDatabaseReport {
  uint32_t database;
  uint32_t driver;
  uint32_t shell;
  uint32_t transmit;
} KuDatabaseReport;

typedef struct KuDatabaseTransmit {
  // Text of 16 bytes of capacity; its default text is 9 characters plus the terminator.
  char nginxIp[16];
  bool isStreamable;
} KuDatabaseTransmit;

/* Database life (host side). */
KuCommonError KuDatabase_open(KuDatabase** database);
KuCommonError KuDatabase_close(KuDatabase** database);

/* The record of a category ("AE_3", "IPT", ...); 6 for an unknown category. */
KuCommonError KuDatabase_query(KuDatabase* database, const char* category, void** record);

/* Whole database as zero-terminated JSON text into buffer (data is a heap
 * block, owned set); length excludes the terminator. Transfer buffers are not
 * part of it. */
KuCommonError KuDatabase_serialize(KuDatabase* database, KuCommonBuffer* buffer);
/* Loads a text of that layout: unknown categories and keys are ignored; a
 * value of the wrong kind, size or range (an index beyond its table included)
 * refuses the whole text, and so does a text that is not a JSON object: both
 * 15 (wrong configuration); nothing changes on a refusal. */
KuCommonError KuDatabase_parse(KuDatabase* database, const char* text);
/* Restores every record's defaults; transfer buffers stay with their records. */
KuCommonError KuDatabase_reset(KuDatabase* database);

/* Colour-correction text: see docs/libquoin.md. Lines "ccMatrix" + 9 finite
 * numbers, "ccOffset" + 3, blank lines and '#' comments; 15 on anything else. */
KuCommonError KuDatabaseColorCorrectionMatrix_parse2(KuCommonBuffer* buffers, KuDatabaseColorCorrectionMatrix* record);

/* Fills node with {"mean": [25 numbers], "histogram": [16 numbers]} of an
 * AES_2 record. */
KuCommonError KuDatabaseAutoExposureStatistics_2_statistics(void* record, KuJsonValue* node);

#ifdef __cplusplus
}
#endif
