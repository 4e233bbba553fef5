// Inside libwelk: the database's records and the field tables that drive
// defaults, save and load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "welk/ku_database.h"

struct KuDatabaseRecords {
  KuDatabase2DNoiseReduction_3 noiseReduction2D;
  KuDatabase3DNoiseReduction_1_2 noiseReduction3D;
  KuDatabaseAuto2DNoiseReduction_3 autoNoiseReduction2D;
  KuDatabaseAuto3DNoiseReduction_1_2 autoNoiseReduction3D;
  KuDatabaseAutoBlackLevelSubtraction autoBlackLevel;
  KuDatabaseAutoDefectPixelClusterCorrection autoDefectPixel;
  KuDatabaseAutoExposure_3 autoExposure;
  KuDatabaseAutoExposureStatistics_2 exposureStatistics;
  KuDatabaseAutoExposureMeasurement_2 exposureMeasurement;
  KuDatabaseAutoFocus_3 autoFocus;
  KuDatabaseAutoFocusMeasurement focusMeasurement;
  KuDatabaseAutoWhiteBalance_3 autoWhiteBalance;
  KuDatabaseBlackLevelSubtraction blackLevel;
  KuDatabaseColorCorrectionMatrix colorCorrectionMatrix;
  KuDatabaseColorNoiseReduction colorNoiseReduction;
  KuDatabaseCompand_1_1 compand;
  KuDatabaseDefectPixelClusterCorrection defectPixel;
  KuDatabaseDeMosaic_1_1 demosaic;
  KuDatabaseEdgeEnhance edgeEnhance;
  KuDatabaseExposureControl_2 exposureControl;
  KuDatabaseFocusControl focusControl;
  KuDatabaseGammaCorrection gammaCorrection;
  KuDatabaseGlobalWideDynamicRange globalWdr;
  KuDatabaseLensShadingCorrection lensShading;
  KuDatabaseWhiteBalance whiteBalance;
  KuDatabaseWideDynamicRange_3_1 wdr;
  KuDatabaseInput input;
  KuDatabaseOutput output;
  KuDatabaseSensor sensor;
  KuDatabaseIsp isp;
  KuDatabaseDevice device;
  KuDatabaseTile tile;
  KuDatabaseSetting setting;
  KuDatabaseRegister registers;
  KuDatabaseReport report;
  KuDatabaseTransmit transmit;
};

namespace welk {

// A settings or colour-correction text that cannot be read at all. The shell
// answers this code with a message, so a refused file never looks loaded.
constexpr KuCommonError kUnreadableText = KuCommonError_wrongConfiguration;
// A settings text holding a value the shell would refuse (wrong kind, length or
// range, an index beyond its table) is refused whole with the same code.
constexpr KuCommonError kRefusedValue = KuCommonError_wrongConfiguration;

enum class Type : uint8_t { u8, u16, u32, u64, i16, i32, boolean, f32, text };

// d1..d3: array dimensions, 0 for none; a text field keeps its size in d1.
// max: the largest value loaded (index fields).
struct Field {
  const char* key;
  Type type;
  size_t offset;
  uint32_t d1, d2, d3;
  uint64_t max = UINT64_MAX;
};

// An array of entries of one layout (indexed tables, paths, modes).
struct Group {
  const char* key;
  size_t offset;
  size_t stride;
  uint32_t count;
  std::span<const Field> fields;
};

struct Category {
  const char* name;
  size_t offset;
  bool serialized;
  std::span<const Field> fields;
  std::span<const Group> groups;
};

std::span<const Category> categories();
const Category* findCategory(const char* name);
void setDefaults(KuDatabaseRecords& records);

}  // namespace welk
