// Simulated OTP trusted application.
//
// The fuse bank file holds 9 bytes: the 8 RKEK-ID bytes in the order they were
// received, then a lock byte (0 = blank, 1 = written). A missing file is a
// blank bank. A written bank refuses every further write, as blown fuses would:
// the read-check-write runs under an exclusive lock on "<bank>.lock", so of two
// overlapping writers exactly one succeeds, and success is reported only once
// the new bank and its folder entry are on disk.
#include "otp_ta_sim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr TEEC_UUID kOtpTaUuid = {0x1316A183, 0x894D, 0x43FE, {0x98, 0x93, 0xBB, 0x94, 0x6A, 0xE1, 0x04, 0x20}};
constexpr uint32_t kCmdWriteRkekId = 0xE00B;
constexpr uint32_t kWriteParamTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
constexpr size_t kRkekIdSize = 8;

constexpr uint8_t kBankBlank = 0;
constexpr uint8_t kBankWritten = 1;

struct FuseBank {
  std::array<uint8_t, kRkekIdSize> id;
  uint8_t lock;
};
constexpr size_t kBankFileSize = kRkekIdSize + 1;

bool same_uuid(const TEEC_UUID& a, const TEEC_UUID& b) {
  return a.timeLow == b.timeLow && a.timeMid == b.timeMid && a.timeHiAndVersion == b.timeHiAndVersion &&
         std::equal(std::begin(a.clockSeqAndNode), std::end(a.clockSeqAndNode), std::begin(b.clockSeqAndNode));
}

OtpTaAnswer from_app(TEEC_Result result) { return {result, TEEC_ORIGIN_TRUSTED_APP}; }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads the bank; a missing file is blank. Anything but a well-formed record
// is reported rather than guessed at.
TEEC_Result load_bank(const char* path, FuseBank& bank) {
  bank = {};
  File f{std::fopen(path, "rb")};
  if (!f) return errno == ENOENT ? TEEC_SUCCESS : TEEC_ERROR_GENERIC;
  std::array<uint8_t, kBankFileSize + 1> raw{};
  const size_t got = std::fread(raw.data(), 1, raw.size(), f.get());
  if (std::ferror(f.get())) return TEEC_ERROR_GENERIC;
  if (got != kBankFileSize) return TEEC_ERROR_BAD_FORMAT;
  std::copy_n(raw.begin(), kRkekIdSize, bank.id.begin());
  bank.lock = raw[kRkekIdSize];
  const bool blank_and_clear =
      bank.lock == kBankBlank && std::all_of(bank.id.begin(), bank.id.end(), [](uint8_t b) { return b == 0; });
  if (bank.lock != kBankWritten && !blank_and_clear) return TEEC_ERROR_BAD_FORMAT;
  return TEEC_SUCCESS;
}

// A file descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

// Flushes the folder that holds path, so a rename into it survives a crash.
bool sync_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

// Writes the whole record to a side file of its own, syncs it, renames it over
// the bank and syncs the folder, so an interrupted write never leaves a
// half-programmed bank behind and success means the bank is on disk.
TEEC_Result store_bank(const char* path, const FuseBank& bank) {
  std::string tmp = std::string(path) + ".XXXXXX";
  std::array<uint8_t, kBankFileSize> raw{};
  std::copy(bank.id.begin(), bank.id.end(), raw.begin());
  raw[kRkekIdSize] = bank.lock;
  Fd f{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (f.fd < 0) return TEEC_ERROR_GENERIC;
  const bool written = write_all(f.fd, raw) && ::fsync(f.fd) == 0;
  const bool closed = ::close(f.release()) == 0;
  if (!written || !closed || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return TEEC_ERROR_GENERIC;
  }
  return sync_folder_of(path) ? TEEC_SUCCESS : TEEC_ERROR_GENERIC;
}

// Holds an exclusive lock on the bank's lock file for its lifetime.
struct BankLock {
  Fd fd;
  bool held = false;
  explicit BankLock(const char* bank_path)
      : fd(::open((std::string(bank_path) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd.fd < 0) return;
    int r;
    do r = ::flock(fd.fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    held = r == 0;
  }
};

OtpTaAnswer write_rkek_id(const char* bank_path, std::span<const uint8_t> id) {
  const BankLock lock(bank_path);
  if (!lock.held) return from_app(TEEC_ERROR_GENERIC);
  FuseBank bank;
  if (const TEEC_Result r = load_bank(bank_path, bank); r != TEEC_SUCCESS) return from_app(r);
  if (bank.lock == kBankWritten) return from_app(TEEC_ERROR_BAD_STATE);
  std::copy(id.begin(), id.end(), bank.id.begin());
  bank.lock = kBankWritten;
  return from_app(store_bank(bank_path, bank));
}

}  // namespace

OtpTaAnswer otp_ta_open_session(const TEEC_UUID& uuid, uint32_t login, uint32_t param_types) {
  if (!same_uuid(uuid, kOtpTaUuid)) return {TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ORIGIN_TEE};
  if (login != TEEC_LOGIN_USER) return from_app(TEEC_ERROR_ACCESS_DENIED);
  if (param_types != 0) return from_app(TEEC_ERROR_BAD_PARAMETERS);
  return from_app(TEEC_SUCCESS);
}

OtpTaAnswer otp_ta_invoke(const char* bank_path, uint32_t command, uint32_t param_types, const OtpTaParams& params) {
  if (command != kCmdWriteRkekId) return from_app(TEEC_ERROR_NOT_SUPPORTED);
  if (param_types != kWriteParamTypes || params[0].bytes.size() != kRkekIdSize)
    return from_app(TEEC_ERROR_BAD_PARAMETERS);
  return write_rkek_id(bank_path, params[0].bytes);
}
