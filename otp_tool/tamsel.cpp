// tamsel: writes an 8-byte RKEK ID into the OTP fuses by asking the OTP
// trusted application through the TEE client interface.
//
//   tamsel RKEKID      RKEKID: 1 to 16 hexadecimal digits, optional 0x prefix
//
// Exit status: 0 written; 2 wrong number of arguments (usage shown, nothing
// written); 255 anything that did not write, including a refused argument.
#include <tee_client_api.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr TEEC_UUID kOtpTaUuid = {0x1316A183, 0x894D, 0x43FE, {0x98, 0x93, 0xBB, 0x94, 0x6A, 0xE1, 0x04, 0x20}};
constexpr uint32_t kCmdWriteRkekId = 0xE00B;
constexpr uint32_t kWriteParamTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
constexpr size_t kRkekIdSize = 8;
constexpr size_t kMaxHexDigits = 2 * kRkekIdSize;

constexpr int kExitWritten = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNotWritten = -1;  // the shell sees 255

constexpr const char* kDefaultProgramName = "tamsel";
constexpr const char* kMsgUsage = "Usage:";
constexpr const char* kFmtUsageLine = "    %s 8 bytes rkekid start with 0x\n";
constexpr const char* kFmtTeeFailure = "%s:%d: ret=0x%08x\n";
constexpr const char* kFmtInvokeFailure = "\n%s:%d: ret=0x%08x\n";
constexpr const char* kFmtShmFailure = "TEEC allocate SHM fail[ret=0x%x]\n";
constexpr const char* kFmtBadRkekId =
    "Invalid RKEKID \"%s\": expected 1 to 16 hexadecimal digits, optionally prefixed with 0x\n";
constexpr const char* kMsgTzInitFailed = "TZ initialize failed";
constexpr const char* kMsgWriteFailed = "Fail to write RKEKID";
constexpr const char* kMsgWritten = "\nwrite RKEKID successfully";

using RkekIdBytes = std::array<uint8_t, kRkekIdSize>;

// Connection to the OTP trusted application.
static struct {
  bool initialized;
  TEEC_Context context;
  TEEC_Session session;
} g_otp;

// The whole text must be the number: fuses are written once, so nothing is
// guessed (no sign, no blanks, no trailing text, no more than 64 bits).
std::optional<uint64_t> parse_rkek_id(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  const bool all_hex = text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  if (text.empty() || text.size() > kMaxHexDigits || !all_hex) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Byte i holds bits 8i to 8i+7: least significant byte first.
RkekIdBytes rkek_id_bytes(uint64_t value) {
  RkekIdBytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

void print_tee_failure(const char* format, const char* function, int line, TEEC_Result result) {
  std::printf(format, function, line, static_cast<unsigned>(result));
}

}  // namespace

// Opens the context and the session with the OTP trusted application.
// 0 when open (also when already open), 1 on failure.
int OTP_TZInitialize() {
  if (g_otp.initialized) return 0;
  g_otp.initialized = true;
  TEEC_Result r = TEEC_InitializeContext(nullptr, &g_otp.context);
  if (r != TEEC_SUCCESS) {
    print_tee_failure(kFmtTeeFailure, __func__, __LINE__, r);
    g_otp.initialized = false;
    return 1;
  }
  r = TEEC_OpenSession(&g_otp.context, &g_otp.session, &kOtpTaUuid, TEEC_LOGIN_USER, nullptr, nullptr, nullptr);
  if (r != TEEC_SUCCESS) {
    print_tee_failure(kFmtTeeFailure, __func__, __LINE__, r);
    TEEC_FinalizeContext(&g_otp.context);
    g_otp.initialized = false;
    return 1;
  }
  return 0;
}

// Closes the session and finalizes the context if they are open.
void OTP_TZFinalize() {
  if (!g_otp.initialized) return;
  TEEC_CloseSession(&g_otp.session);
  TEEC_FinalizeContext(&g_otp.context);
  g_otp.initialized = false;
}

namespace {

int fail_to_write() {
  OTP_TZFinalize();
  std::puts(kMsgWriteFailed);
  return kExitNotWritten;
}

}  // namespace

int main(int argc, char** argv) {
  if (OTP_TZInitialize() != 0) {
    std::puts(kMsgTzInitFailed);
    return fail_to_write();
  }
  if (argc != 2) {
    std::puts(kMsgUsage);
    std::printf(kFmtUsageLine, argc > 0 && argv[0] ? argv[0] : kDefaultProgramName);
    OTP_TZFinalize();
    return kExitUsage;
  }
  const std::optional<uint64_t> rkek_id = parse_rkek_id(argv[1]);
  if (!rkek_id) {
    std::printf(kFmtBadRkekId, argv[1]);
    return fail_to_write();
  }

  TEEC_SharedMemory shm{};
  shm.size = kRkekIdSize;
  shm.flags = TEEC_MEM_INPUT;
  TEEC_Result r = TEEC_AllocateSharedMemory(&g_otp.context, &shm);
  if (r != TEEC_SUCCESS) {
    std::printf(kFmtShmFailure, static_cast<unsigned>(r));
    return fail_to_write();
  }
  const RkekIdBytes bytes = rkek_id_bytes(*rkek_id);
  std::memcpy(shm.buffer, bytes.data(), bytes.size());

  TEEC_Operation op{};
  op.started = 1;
  op.paramTypes = kWriteParamTypes;
  op.params[0].memref.parent = &shm;
  op.params[0].memref.offset = 0;
  op.params[0].memref.size = kRkekIdSize;
  r = TEEC_InvokeCommand(&g_otp.session, kCmdWriteRkekId, &op, nullptr);
  if (r != TEEC_SUCCESS) {
    print_tee_failure(kFmtInvokeFailure, __func__, __LINE__, r);
    TEEC_ReleaseSharedMemory(&shm);
    return fail_to_write();
  }
  std::puts(kMsgWritten);
  TEEC_ReleaseSharedMemory(&shm);
  OTP_TZFinalize();
  return kExitWritten;
}
