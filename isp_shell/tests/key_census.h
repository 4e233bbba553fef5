// Every key of every registered category with its field type and the driver
// calls it causes: the census the category tests, the benchmark's read-every-key
// batch and the fuzz dictionary are made from.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "sarn/ku_driver.h"

namespace {

// One past the last real driver call, used as the marker for "no call": blocks such as IPT, DVC
// and TM set both their refresh and push to it.
constexpr KuDriverCall kNone = KuDriverCall_count;

// One registered category: its name, the driver call that refreshes its fields (or kNone), the
// call that pushes them (or kNone), and the text listing its keys.
struct Block {
  const char* category;
  KuDriverCall refresh;
  KuDriverCall push;
  // Keys are separated by whitespace. A name may start with ':' (":gains") or hold dots
  // ("rectangle.offset.x"), so only the last two colons of a word split it. The type "-" marks a
  // key with no plain field, such as statistics, import or setting. Bracket groups give array
  // sizes, outermost first, and tN is a text field of N bytes.
  const char* keys;  // name:type:hooks, hooks p (push), r (refresh), rp, - (none), * (own test)
};

// clang-format off
const Block kBlocks[] = {
  {"2DNR_3", KuDriverCall_2DNoiseReduction_3_statistics, KuDriverCall_2DNoiseReduction_3_process,
   "state:u32:p isPreGamma:bool:rp sigma:f32:rp strength:u8:rp isStatistics:bool:-"},
  {"3DNR_1_2", KuDriverCall_3DNoiseReduction_1_2_statistics, KuDriverCall_3DNoiseReduction_1_2_process,
   "state:u32:p delta:u16:rp motionInv:u32:rp strength:u8:rp isStatistics:bool:-"},
  {"A2DNR_3", kNone, KuDriverCall_2DNoiseReduction_3_process,
   "tableIndex:u64:* :gains:f32[20]:p :preGamma:u8[20]:p :sigma:f32[20]:p :strength:u8[20]:p"},
  {"A3DNR_1_2", kNone, KuDriverCall_3DNoiseReduction_1_2_process,
   "tableIndex:u64:* :delta:u16[20]:p :gains:f32[20]:p :motionInv:u32[20]:p :strength:u16[20]:p"},
  {"ABLS", kNone, KuDriverCall_BlackLevelSubtraction_process, "tableIndex:u64:* :bls:u32[20][4]:p :gains:f32[20]:p"},
  {"ADPCC", kNone, KuDriverCall_DefectPixelClusterCorrection_process,
   "tableIndex:u64:* :gains:f32[20]:p :lineMadFac:u8[20][2][3]:p :lineThresh:u8[20][2][3]:p :methodsSet:u16[20][3]:p "
   ":outMode:u8[20]:p :pgFac:u8[20][2][3]:p :rgFac:u8[20][2][3]:p :rndOffs:u8[20][2][3]:p :rndThresh:u8[20][2][3]:p "
   ":roLimits:u8[20][2][3]:p :setUse:u8[20]:p"},
  {"AE_3", kNone, KuDriverCall_ExposureControl_2_process,
   "antiFlickerMode:u16:p autoHdrEnable:bool:p dampOver:f32:p dampOverGain:f32:p dampOverRatio:f32:p dampUnder:f32:p "
   "dampUnderGain:f32:p dampUnderRatio:f32:p expV2WindowWeight:f32[1024]:p frameCalEnable:bool:p lowLightHdrGain:f32[8]:p "
   "lowLightHdrLevel:u32:p lowLightHdrRepress:f32[8]:p lowLightLinearGain:f32[8]:p lowLightLinearLevel:u32:p "
   "lowLightLinearRepress:f32[8]:p motionFilter:f32:p motionThreshold:f32:p roiNumber:u8:* roiWeight:f32:p "
   "roiWindow:f32[25][5]:* semMode:u16:p setPoint:f32:p targetFilter:f32:p tolerance:f32:p userDefinedPeriodus:f32:p "
   "wdrContrastMax:f32:p wdrContrastMin:f32:p"},
  {"AES_2", KuDriverCall_ExposureControl_2_statistics, KuDriverCall_ExposureControl_2_process,
   "statistics:-:* inputSelect:u16:p ratio:f32:p rectangle.height:i32:p rectangle.offset.x:i32:p rectangle.offset.y:i32:p "
   "rectangle.width:i32:p"},
  {"AF_3", kNone, KuDriverCall_FocusControl_process,
   "cMotionThreshold:f32:p cMseTolerance:f32:p cPdConfThreshold:f32:p cPointsOfCurve:u8:p cStableTolerance:f32:p "
   "focalFilter:f32[5]:p focalStableThreshold:f32:p maxFocal:u16:p minFocal:u16:p mode:u16:p pdDistance:i32:p "
   "pdFocal:i32[48]:p pdRoiIndex:u16:p pdShiftThreshold:f32:p pdStableCountMax:u8:p shapeFilter:f32[5]:p "
   "weightWindow:f32[9]:p"},
  {"AFM", KuDriverCall_AutoFocusMeasurement_statistics, KuDriverCall_AutoFocusMeasurement_process,
   "state:u32:p threshold:u32:p windowId:u16:p window:u16[4]:p luminanceA:u32:* luminanceB:u32:- luminanceC:u32:- "
   "pixelCntA:u32:- pixelCntB:u32:- pixelCntC:u32:- sharpnessA:u32:- sharpnessB:u32:- sharpnessC:u32:-"},
  {"AWB_3", KuDriverCall_WhiteBalance_statistics, KuDriverCall_WhiteBalance_process,
   "awbTemWeight:f32[7]:* mode:u16:p roiNumber:u8:* roiWeight:f32:p roiWindow:f32[25][5]:* useCcMatrix:bool:p "
   "useCcOffset:bool:p useDamping:bool:p"},
  {"BLS", KuDriverCall_BlackLevelSubtraction_statistics, KuDriverCall_BlackLevelSubtraction_process,
   "state:u32:p isOverrideCalibration:bool:rp data:u32[4]:rp isStatistics:bool:-"},
  {"CCM", KuDriverCall_ColorCorrectionMatrix_statistics, KuDriverCall_ColorCorrectionMatrix_process,
   "state:u32:p ccMatrix:f32[9]:rp ccOffset:f32[3]:rp isOverrideCalibration:bool:p import:-:*"},
  {"CNR", kNone, KuDriverCall_ColorNoiseReduction_process, "state:u32:p lineWidth:u16:p ths1:u16:p ths2:u16:p"},
  {"CPD_1_1", kNone, KuDriverCall_Compand_1_1_process,
   "state:u32:p bls:u32[4]:p blsEnable:bool:p expandCurveX:u32[64]:p expandCurveY:u32[64]:p expandUseOutYCurve:bool:p"},
  {"DMSC_1_1", kNone, KuDriverCall_DeMosaic_1_1_process,
   "state:u32:p cacEnable:bool:p fltEnable:bool:p isOverrideCalibration:bool:p threshold:u8:p aBlue:f32:p aRed:f32:p "
   "bBlue:f32:p bRed:f32:p cBlue:f32:p centerHOffs:i16:p centerVOffs:i16:p cRed:f32:p chrHMode:u16:p chrVMode:u16:p "
   "denoiseLevel:u8:p sharpenLevel:u8:p"},
  {"DPCC", KuDriverCall_DefectPixelClusterCorrection_statistics, KuDriverCall_DefectPixelClusterCorrection_process,
   "state:u32:p bptEnable:bool:rp bptNum:u16:rp bptOutMode:u8:rp bptPosX:u16[2048]:rp bptPosY:u16[2048]:rp "
   "lineMadFac:u8[2][3]:rp lineThresh:u8[2][3]:rp methodsSet:u16[3]:rp outMode:u8:rp pgFac:u8[2][3]:rp rgFac:u8[2][3]:rp "
   "rndOffs:u8[2][3]:rp rndThresh:u8[2][3]:rp roLimits:u8[2][3]:rp setUse:u8:rp isStatistics:bool:-"},
  {"EE", kNone, KuDriverCall_EdgeEnhance_process,
   "state:u32:p edgeGain:u32:p srcStrength:u8:p strength:u8:p uvGain:u16:p yDownGain:u32:p yUpGain:u32:p"},
  {"EC_2", KuDriverCall_ExposureControl_2_statistics, KuDriverCall_ExposureControl_2_process,
   "state:u32:p gain.analog:f32[4]:rp gain.digital:f32[4]:rp integrationTime:f32[4]:rp totalGain:f32:*"},
  {"FC", KuDriverCall_FocusControl_statistics, KuDriverCall_FocusControl_process, "state:u32:rp mode:u16:rp position:u32:rp"},
  {"GC", kNone, KuDriverCall_GammaCorrection_process,
   "state:u32:p curve:u16[17]:p curveMode:u16:p isStandard:bool:p standardVal:f32:p"},
  {"GWDR", kNone, KuDriverCall_GlobalWideDynamicRange_process,
   "state:u32:p curve:u16[33]:p gamma:f32:p lumOffset:u16:p mode:u8:p rgbOffset:u16:p"},
  {"LSC", kNone, KuDriverCall_LensShadingCorrection_process,
   "state:u32:p matrix:u16[4][289]:p xSize:u16[8]:p ySize:u16[8]:p"},
  {"WB", KuDriverCall_WhiteBalance_statistics, KuDriverCall_WhiteBalance_process, "state:u32:p gain:f32[4]:rp"},
  {"WDR_3_1", kNone, KuDriverCall_WideDynamicRange_3_1_process,
   "state:u32:p globalStrength:u16:p maxGain:u8:p strength:u8:p"},
  {"IPT", kNone, kNone,
   "framerate:f32:- :bayerPattern:u16:- :bufferLength:u64:- :isEnable:bool:- :format:u16:- :rectangle.height:i32:- "
   ":rectangle.width:i32:- :stitchingMode:u16:- type:u32:- isInject:bool:* isInjectLive:bool:- isInjectMeta:bool:- "
   "pathIndex:u64:* isRaw:bool:* isRawHdr:bool:- isStream:bool:*"},
  {"OPT", kNone, KuDriverCall_Output_process,
   ":bayerPattern:u16:p :bitsIndex:u16:p :bufferLength:u64:- :isEnable:bool:- :format:u16:- :rectangle.height:i32:p "
   ":rectangle.width:i32:p snapshotNumber:u64:p pathIndex:u64:*"},
  {"SS", kNone, KuDriverCall_Sensor_process,
   "modeIndex:u16:* :autoFocusMode:u16:- :bayerPattern:u16:- :bitWidth:u32:- :compress.isEnable:u8:- :compress.xBit:u32:- "
   ":compress.yBit:u32:- :fpsMax:u16:- :nativeMode:u16:- :rectangle.height:i32:- :rectangle.width:i32:- "
   ":stitchingMode:u16:- :type:u32:- driverName:t20:- query:t10240:- testPattern.isEnable:bool:p testPattern.type:u16:p"},
  {"ISP", KuDriverCall_Isp_process, KuDriverCall_Isp_process, "isEnable:bool:rp hwId:u32:r"},
  {"DVC", kNone, kNone, "operation:u16:- portId:u16:- workMode:u16:-"},
  {"TL", kNone, kNone, "joint:u16:- numberX:u16:- numberY:u16:- operation:u16:-"},
  {"RPT", kNone, kNone, "database:u32:- driver:u32:- shell:u32:- transmit:u32:-"},
  {"TM", kNone, kNone, "nginxIp:t16:- isStreamable:bool:-"},
  {"ST", kNone, kNone, "setting:-:* isReset:bool:* protocol:u32:-"},
  {"RGT", kNone, kNone, "address:t10:- type:u32:- value:t10:*"},
};
// clang-format on

struct KeySpec {
  // Key name as written, including any leading ':' and any dots.
  std::string name;
  // Element type with every bracket group removed, so "u8[20][2][3]" is stored as "u8"; it stays
  // "-" for keys with no field.
  std::string type;  // u8 ... f32, bool, tN
  // Array sizes in the order they were written, for example {20, 2, 3} for u8[20][2][3]. The list
  // is empty for scalars, for text types such as t20 and for "-".
  std::vector<uint64_t> dims;
  // Hook letters exactly as written: "p", "r", "rp", "-" or "*".
  std::string hooks;
};

// Turns one Block::keys text into KeySpecs in the order written. Each word must hold at least two
// colons. Trace for ":gains:f32[20]:p": the last colon gives hooks "p", the colon before it gives
// type "f32[20]", and the name is ":gains", with its leading colon kept.
std::vector<KeySpec> parseKeys(const char* text) {
  std::vector<KeySpec> keys;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t hooks = word.rfind(':');
    // The search starts one character before the hooks colon, so it finds the type colon. A
    // leading colon in the name is never reached, because the search stops at the first colon it
    // meets going back.
    const size_t type = word.rfind(':', hooks - 1);
    KeySpec key{word.substr(0, type), word.substr(type + 1, hooks - type - 1), {}, word.substr(hooks + 1)};
    // Removes bracket groups from the left one at a time. "u8[20][2][3]" pushes 20, then 2, then
    // 3, leaving "u8". std::stoull throws on a group with no leading digits.
    for (size_t open; (open = key.type.find('[')) != std::string::npos;) {
      const size_t close = key.type.find(']', open);
      key.dims.push_back(std::stoull(key.type.substr(open + 1, close - open - 1)));
      key.type.erase(open, close - open + 1);
    }
    // Keys are appended in text order, so index i of the result matches the i-th word of the
    // block.
    keys.push_back(key);
  }
  return keys;
}

}  // namespace
