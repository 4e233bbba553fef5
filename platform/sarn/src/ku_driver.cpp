// The simulated ISP driver.
#include "sarn/ku_driver.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Holds the driver's state: mode flags, per-call counters, forced results, the call journal and
// the register file.
struct KuDriver {
  KuDatabase* database = nullptr;
  std::mutex lock;  // state, journal, registers
  bool initialized = false;
  bool streaming = false;
  bool raw = false;
  bool inject = false;
  uint64_t frame = 0;
  // Atomic so that KuDriver_callCount can read them without taking the lock; they are only
  // incremented inside enter, under the lock.
  std::array<std::atomic<uint64_t>, KuDriverCall_count> counts{};
  // Value-initialised to 0; enter treats an entry equal to KuCommonError_success as not forced.
  std::array<KuCommonError, KuDriverCall_count> forced{};
  std::string journal;
  std::array<uint32_t, KU_DRIVER_REGISTERS> registers{};
};

namespace {

#define KU_DRIVER_NAME(name) #name,
// Built from the same X-macro list as the KuDriverCall enum, so each enum value indexes its own
// name.
constexpr const char* kCallNames[] = {KU_DRIVER_CALLS(KU_DRIVER_NAME)};
#undef KU_DRIVER_NAME

// Counts the call and says whether a forced result stands in for it.
bool enter(KuDriver* driver, KuDriverCall call, int flag, KuCommonError* forced) {
  // Callers must hold driver->lock, because the journal is a plain string. A flag of -1 adds no
  // suffix, so init followed by stream(true) gives "init stream(1)".
  driver->counts[call].fetch_add(1, std::memory_order_relaxed);
  if (!driver->journal.empty()) driver->journal += ' ';
  driver->journal += kCallNames[call];
  if (flag >= 0) driver->journal += flag ? "(1)" : "(0)";
  *forced = driver->forced[call];
  return *forced != KuCommonError_success;
}

template <typename Record>
Record* recordOf(KuDriver* driver, const char* category) {
  void* record = nullptr;
  // Callers skip their work when the record cannot be queried.
  if (KuDatabase_query(driver->database, category, &record) != KuCommonError_success) return nullptr;
  return static_cast<Record*>(record);
}

KuCommonError processCall(KuDriver* driver, KuDriverCall call) {
  if (!driver) return KuCommonError_invalidArgument;
  std::lock_guard guard(driver->lock);
  KuCommonError forced = 0;
  if (enter(driver, call, -1, &forced)) return forced;
  // Process calls change nothing; they only report whether init has run.
  return driver->initialized ? KuCommonError_success : KuCommonError_wrongState;
}

// Simulated measurements: deterministic, changing a little every frame.
void measure(KuDriver* driver, KuDriverCall call) {
  // The frame advances only when a statistics call gets this far, and all statistics calls share
  // it. wobble runs 0..15, so frame 17 gives 1.
  const uint64_t frame = ++driver->frame;
  const auto wobble = static_cast<uint32_t>(frame % 16);
  if (call == KuDriverCall_AutoFocusMeasurement_statistics) {
    auto* afm = recordOf<KuDatabaseAutoFocusMeasurement>(driver, "AFM");
    if (!afm) return;
    afm->luminanceA = 1000 + wobble;
    afm->luminanceB = 2000 + wobble;
    afm->luminanceC = 3000 + wobble;
    // All three pixel counts get the same fixed value.
    afm->pixelCntA = afm->pixelCntB = afm->pixelCntC = 4096;
    afm->sharpnessA = 500 + wobble;
    afm->sharpnessB = 600 + wobble;
    afm->sharpnessC = 700 + wobble;
  } else if (call == KuDriverCall_ExposureControl_2_statistics) {
    auto* ec = recordOf<KuDatabaseExposureControl_2>(driver, "EC_2");
    auto* aes = recordOf<KuDatabaseAutoExposureStatistics_2>(driver, "AES_2");
    if (!ec || !aes) return;
    // Only the first analog and first digital gain entries feed totalGain.
    ec->totalGain = ec->gainAnalog[0] * ec->gainDigital[0];
    // Each mean falls in 100..163; with i=3 and wobble 2 it is 100 + (21+2)%64 = 123.
    for (uint32_t i = 0; i < KU_DATABASE_AES_GRID; ++i) aes->mean[i] = 100 + (i * 7 + wobble) % 64;
    for (uint32_t i = 0; i < KU_DATABASE_AES_BINS; ++i) aes->histogram[i] = 1000 + i * 10 + wobble;
  } else if (call == KuDriverCall_WhiteBalance_statistics) {
    auto* awb = recordOf<KuDatabaseAutoWhiteBalance_3>(driver, "AWB_3");
    if (!awb) return;
    // Fixed weights from 1/8 up to 7/8, which do not change with the frame. The other statistics
    // calls advance the frame but write no record.
    for (uint32_t i = 0; i < 7; ++i) awb->awbTemWeight[i] = static_cast<float>(i + 1) / 8.0f;
  }
}

KuCommonError statisticsCall(KuDriver* driver, KuDriverCall call) {
  if (!driver) return KuCommonError_invalidArgument;
  std::lock_guard guard(driver->lock);
  KuCommonError forced = 0;
  if (enter(driver, call, -1, &forced)) return forced;
  // Only streaming is checked. Streaming can only be turned on while initialised, and deinit
  // clears it.
  if (!driver->streaming) return KuCommonError_wrongState;
  measure(driver, call);
  return KuCommonError_success;
}

// The flag is journaled even when the call then fails. Turning a mode off also requires init.
KuCommonError switchCall(KuDriver* driver, KuDriverCall call, bool on, bool* state) {
  if (!driver) return KuCommonError_invalidArgument;
  std::lock_guard guard(driver->lock);
  KuCommonError forced = 0;
  if (enter(driver, call, on ? 1 : 0, &forced)) return forced;
  if (!driver->initialized) return KuCommonError_wrongState;
  *state = on;
  return KuCommonError_success;
}

bool parseHex(const char* text, size_t size, uint64_t* out) {
  // Rejects text with no terminator within size, and empty text.
  if (strnlen(text, size) == size || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 16);
  // strtoull would accept a sign or a leading space, so these are refused here; trailing
  // characters leave *end non-null, and overflow sets errno.
  if (errno || *end || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  *out = value;
  return true;
}

// Both 0 and 32 mean a 32-bit access; any other type returns 0, which makes registerAccess fail
// with wrongConfiguration.
uint32_t accessBytes(uint32_t type) {
  switch (type) {
    case 0:
    case 32:
      return 4;
    case 16:
      return 2;
    case 8:
      return 1;
    default:
      return 0;
  }
}

// The register access the record describes, on the 32-bit register file.
KuCommonError registerAccess(KuDriver* driver, KuDatabaseRegister& reg) {
  const uint32_t bytes = accessBytes(reg.type);
  if (!bytes) return KuCommonError_wrongConfiguration;
  uint64_t address = 0;
  // The address must be a multiple of the access width and must end within 4096*4 = 16384 bytes; a
  // 16-bit access at 0x3FFE ends exactly at 0x4000 and passes.
  if (!parseHex(reg.address, sizeof reg.address, &address) || address % bytes ||
      address + bytes > uint64_t{KU_DRIVER_REGISTERS} * 4)
    return KuCommonError_outOfRange;
  uint32_t& word = driver->registers[address / 4];
  const uint32_t shift = static_cast<uint32_t>(address % 4) * 8;
  // A byte access at 0x13 gives shift 24 and mask 0xFF000000, so reading word 0x12345678 yields
  // 0x12. Aligned 32-bit accesses always have shift 0.
  const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : ((1u << (bytes * 8)) - 1u) << shift;
  // Direction 1 reads; any other value writes.
  if (reg.direction == 1) {
    const uint32_t value = (word & mask) >> shift;
    // Writes upper-case hex, two digits per byte of access width, such as "00008000" for a 32-bit
    // read of address 0.
    std::snprintf(reg.value, sizeof reg.value, "%0*X", static_cast<int>(bytes * 2), value);
    return KuCommonError_success;
  }
  uint64_t value = 0;
  // The value must fit the access width, so a 16-bit write of 0x1FFFF is rejected.
  if (!parseHex(reg.value, sizeof reg.value, &value) || (bytes < 4 && value >> (bytes * 8)) || value > 0xFFFFFFFFu)
    return KuCommonError_outOfRange;
  // Bits outside the mask keep their old value.
  word = (word & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
  return KuCommonError_success;
}

}  // namespace

extern "C" {

KuCommonError KuDriver_open(KuDatabase* database, KuDriver** driver) {
  if (!database || !driver) return KuCommonError_invalidArgument;
  auto* made = new (std::nothrow) KuDriver;
  if (!made) return KuCommonError_outOfMemory;
  made->database = database;
  for (uint32_t i = 0; i < KU_DRIVER_REGISTERS; ++i) made->registers[i] = 0;
  // Register 0 starts non-zero, so KuDriver_peek(driver, 0) returns 0x8000.
  made->registers[0] = 0x00008000;  // hardware id
  *driver = made;
  return KuCommonError_success;
}

KuCommonError KuDriver_close(KuDriver** driver) {
  if (!driver || !*driver) return KuCommonError_invalidArgument;
  // Nulls the caller's pointer, so a second close returns invalidArgument.
  delete *driver;
  *driver = nullptr;
  return KuCommonError_success;
}

KuCommonError KuDriver_init(KuDriver* driver) {
  if (!driver) return KuCommonError_invalidArgument;
  std::lock_guard guard(driver->lock);
  KuCommonError forced = 0;
  if (enter(driver, KuDriverCall_init, -1, &forced)) return forced;
  // No state check here, so init also succeeds on a driver that is already initialised.
  driver->initialized = true;
  return KuCommonError_success;
}

KuCommonError KuDriver_deinit(KuDriver* driver) {
  if (!driver) return KuCommonError_invalidArgument;
  std::lock_guard guard(driver->lock);
  KuCommonError forced = 0;
  if (enter(driver, KuDriverCall_deinit, -1, &forced)) return forced;
  if (!driver->initialized) return KuCommonError_wrongState;
  // Clears all four mode flags together; later stream, raw or inject calls need a new init.
  driver->initialized = driver->streaming = driver->raw = driver->inject = false;
  return KuCommonError_success;
}

KuCommonError KuDriver_stream(KuDriver* driver, bool on) {
  return driver ? switchCall(driver, KuDriverCall_stream, on, &driver->streaming) : KuCommonError_invalidArgument;
}

KuCommonError KuDriver_raw(KuDriver* driver, bool on) {
  return driver ? switchCall(driver, KuDriverCall_raw, on, &driver->raw) : KuCommonError_invalidArgument;
}

KuCommonError KuDriver_inject(KuDriver* driver, bool on) {
  return driver ? switchCall(driver, KuDriverCall_inject, on, &driver->inject) : KuCommonError_invalidArgument;
}

#define KU_DRIVER_PROCESS(name) \
  KuCommonError KuDriver##name(KuDriver* driver) { return processCall(driver, KuDriverCall_##name); }
#define KU_DRIVER_STATISTICS(name) \
  KuCommonError KuDriver##name(KuDriver* driver) { return statisticsCall(driver, KuDriverCall_##name); }
// Register_process is not generated here, because it is written out by hand below.
KU_DRIVER_PROCESS(2DNoiseReduction_3_process)
KU_DRIVER_STATISTICS(2DNoiseReduction_3_statistics)
KU_DRIVER_PROCESS(3DNoiseReduction_1_2_process)
KU_DRIVER_STATISTICS(3DNoiseReduction_1_2_statistics)
KU_DRIVER_PROCESS(AutoFocusMeasurement_process)
KU_DRIVER_STATISTICS(AutoFocusMeasurement_statistics)
KU_DRIVER_PROCESS(BlackLevelSubtraction_process)
KU_DRIVER_STATISTICS(BlackLevelSubtraction_statistics)
KU_DRIVER_PROCESS(ColorCorrectionMatrix_process)
KU_DRIVER_STATISTICS(ColorCorrectionMatrix_statistics)
KU_DRIVER_PROCESS(DefectPixelClusterCorrection_process)
KU_DRIVER_STATISTICS(DefectPixelClusterCorrection_statistics)
KU_DRIVER_PROCESS(ExposureControl_2_process)
KU_DRIVER_STATISTICS(ExposureControl_2_statistics)
KU_DRIVER_PROCESS(FocusControl_process)
KU_DRIVER_STATISTICS(FocusControl_statistics)
KU_DRIVER_PROCESS(WhiteBalance_process)
KU_DRIVER_STATISTICS(WhiteBalance_statistics)
KU_DRIVER_PROCESS(ColorNoiseReduction_process)
KU_DRIVER_PROCESS(Compand_1_1_process)
KU_DRIVER_PROCESS(DeMosaic_1_1_process)
KU_DRIVER_PROCESS(EdgeEnhance_process)
KU_DRIVER_PROCESS(GammaCorrection_process)
KU_DRIVER_PROCESS(GlobalWideDynamicRange_process)
KU_DRIVER_PROCESS(Isp_process)
KU_DRIVER_PROCESS(LensShadingCorrection_process)
KU_DRIVER_PROCESS(Output_process)
KU_DRIVER_PROCESS(Sensor_process)
KU_DRIVER_PROCESS(WideDynamicRange_3_1_process)
#undef KU_DRIVER_PROCESS
#undef KU_DRIVER_STATISTICS

KuCommonError KuDriverRegister_process(KuDriver* driver) {
  if (!driver) return KuCommonError_invalidArgument;
  std::lock_guard guard(driver->lock);
  KuCommonError forced = 0;
  if (enter(driver, KuDriverCall_Register_process, -1, &forced)) return forced;
  if (!driver->initialized) return KuCommonError_wrongState;
  // The register record is queried again on each call, so its latest address, type and value are
  // used.
  auto* reg = recordOf<KuDatabaseRegister>(driver, "RGT");
  return reg ? registerAccess(driver, *reg) : KuCommonError_failure;
}

// Any out-of-range call yields an empty name, not a null pointer.
const char* KuDriverCall_name(KuDriverCall call) { return call < KuDriverCall_count ? kCallNames[call] : ""; }

uint64_t KuDriver_callCount(KuDriver* driver, KuDriverCall call) {
  if (!driver || call >= KuDriverCall_count) return 0;
  return driver->counts[call].load(std::memory_order_relaxed);
}

size_t KuDriver_journal(KuDriver* driver, char* text, size_t capacity) {
  if (!driver || !text || capacity == 0) return 0;
  std::lock_guard guard(driver->lock);
  // Truncates to capacity-1 characters and returns the number copied: with capacity 5, "init
  // stream(1)" becomes "init" and the call returns 4.
  const size_t n = std::min(capacity - 1, driver->journal.size());
  std::memcpy(text, driver->journal.data(), n);
  text[n] = '\0';
  return n;
}

void KuDriver_resetCounters(KuDriver* driver) {
  if (!driver) return;
  std::lock_guard guard(driver->lock);
  // Clears only the counters and the journal; forced results, mode flags, frame and registers stay
  // as they are.
  for (auto& count : driver->counts) count.store(0, std::memory_order_relaxed);
  driver->journal.clear();
}

void KuDriver_forceResult(KuDriver* driver, KuDriverCall call, KuCommonError code) {
  if (!driver || call >= KuDriverCall_count) return;
  std::lock_guard guard(driver->lock);
  driver->forced[call] = code;
}

// This and the three accessors after it use driver without a null check, so callers must pass an
// open driver.
bool KuDriver_isInitialized(KuDriver* driver) {
  std::lock_guard guard(driver->lock);
  return driver->initialized;
}

bool KuDriver_isStreaming(KuDriver* driver) {
  std::lock_guard guard(driver->lock);
  return driver->streaming;
}

bool KuDriver_isRaw(KuDriver* driver) {
  std::lock_guard guard(driver->lock);
  return driver->raw;
}

bool KuDriver_isInject(KuDriver* driver) {
  std::lock_guard guard(driver->lock);
  return driver->inject;
}

uint32_t KuDriver_peek(KuDriver* driver, uint32_t index) {
  // The index counts 32-bit registers, not bytes: index 1 holds byte addresses 4..7.
  if (!driver || index >= KU_DRIVER_REGISTERS) return 0;
  std::lock_guard guard(driver->lock);
  return driver->registers[index];
}

}  // extern "C"
