// The simulated TEE client and OTP trusted application, called directly: the
// checks of the client calls, what the application accepts and refuses, the
// fuse bank file and the failure injection.
#include <tee_client_api.h>
#include <teec_sim_controls.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Must match the application's UUID field for field; the session cases flip single bits of this
// copy.
constexpr TEEC_UUID kOtpUuid = {0x1316A183, 0x894D, 0x43FE, {0x98, 0x93, 0xBB, 0x94, 0x6A, 0xE1, 0x04, 0x20}};
constexpr uint32_t kWriteCmd = 0xE00B;
constexpr uint32_t kWriteTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
// Eight distinct bytes, so a reordering or a misplaced window shows up in the stored bank.
const Bytes kId = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

// The record of a written bank: the eight identifier bytes followed by lock byte 1.
Bytes written_bank(const Bytes& id) {
  Bytes b = id;
  b.push_back(1);
  return b;
}

// Each test gets its own temporary directory with the bank path set and failures and tracing
// unset; the client reads these variables only when a context is created, so changes must come
// before open_context.
class TeecSim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "teec-sim-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    bank_ = dir_ / "fuses.bin";
    setenv(VORN_TEEC_ENV_FUSE_BANK, bank_.c_str(), 1);
    unsetenv(VORN_TEEC_ENV_FAIL);
    unsetenv(VORN_TEEC_ENV_TRACE);
  }
  // The session is closed before its context; the variables are cleared so the next test starts
  // without them.
  void TearDown() override {
    if (session_open_) TEEC_CloseSession(&session_);
    if (context_open_) TEEC_FinalizeContext(&context_);
    unsetenv(VORN_TEEC_ENV_FUSE_BANK);
    unsetenv(VORN_TEEC_ENV_FAIL);
    fs::remove_all(dir_);
  }

  // Passes a null name because any named TEE is refused.
  TEEC_Result open_context() {
    const TEEC_Result r = TEEC_InitializeContext(nullptr, &context_);
    context_open_ = r == TEEC_SUCCESS;
    return r;
  }

  TEEC_Result open_session(const TEEC_UUID& uuid = kOtpUuid, uint32_t login = TEEC_LOGIN_USER,
                           const void* data = nullptr, TEEC_Operation* op = nullptr) {
    // Reset so an origin left from an earlier call cannot satisfy a later expectation.
    origin_ = 0;
    const TEEC_Result r = TEEC_OpenSession(&context_, &session_, &uuid, login, data, op, &origin_);
    session_open_ = r == TEEC_SUCCESS;
    return r;
  }

  void open_all() {
    ASSERT_EQ(open_context(), TEEC_SUCCESS);
    ASSERT_EQ(open_session(), TEEC_SUCCESS);
  }

  // The write command as the provisioning tool sends it, with the parts a
  // case may change.
  struct Write {
    // The defaults describe a valid write: an 8-byte input block with the whole identifier in the
    // window at offset 0.
    uint32_t cmd = kWriteCmd;
    uint32_t types = kWriteTypes;
    uint32_t flags = TEEC_MEM_INPUT;
    size_t block_size = 8;
    size_t offset = 0;
    size_t size = 8;
  };

  TEEC_Result write(const Write& w, const Bytes& id = kId) {
    TEEC_SharedMemory shm{};
    shm.size = w.block_size;
    shm.flags = w.flags;
    // Returns a value that no case expects, so a failed allocation shows as a mismatch instead of
    // passing silently.
    if (TEEC_AllocateSharedMemory(&context_, &shm) != TEEC_SUCCESS) return 0xDEADBEEF;
    auto* buf = static_cast<uint8_t*>(shm.buffer);
    // Fills the block with the identifier at the window's offset and 0xEE everywhere else: with
    // block 20 and offset 8, bytes 0 to 7 and 16 to 19 are 0xEE and bytes 8 to 15 hold the
    // identifier.
    for (size_t i = 0; i < w.block_size; ++i)
      buf[i] = i >= w.offset && i - w.offset < id.size() ? id[i - w.offset] : 0xEE;
    TEEC_Operation op{};
    op.started = 1;
    op.paramTypes = w.types;
    op.params[0].memref.parent = &shm;
    op.params[0].memref.offset = w.offset;
    op.params[0].memref.size = w.size;
    origin_ = 0;
    const TEEC_Result r = TEEC_InvokeCommand(&session_, w.cmd, &op, &origin_);
    // The block is released whatever the invoke answered, so no case leaves a block counted on the
    // context.
    TEEC_ReleaseSharedMemory(&shm);
    return r;
  }

  // A missing bank file reads as an empty vector.
  Bytes bank() const {
    std::ifstream in(bank_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Replaces the bank file with exactly these bytes, truncating any earlier content.
  void put_bank(const Bytes& raw) const {
    std::ofstream(bank_, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }

  fs::path dir_, bank_;
  TEEC_Context context_{};
  TEEC_Session session_{};
  bool context_open_ = false, session_open_ = false;
  uint32_t origin_ = 0;
};

// ---- session opening -----------------------------------------------------------

TEST_F(TeecSim, SessionOpensOnlyForTheOtpApplicationWithUserLogin) {
  TEEC_UUID other_node = kOtpUuid;
  other_node.clockSeqAndNode[7] ^= 1;
  TEEC_UUID other_time = kOtpUuid;
  other_time.timeLow ^= 0x100;
  TEEC_Operation with_value{};
  with_value.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  // Static so the pointer stays valid for the whole table; the group login needs some connection
  // data to get past the API check.
  static const uint32_t group = 7;

  struct {
    const char* name;
    TEEC_UUID uuid;
    uint32_t login;
    const void* data;
    TEEC_Operation* op;
    TEEC_Result result;
    uint32_t origin;
  } const cases[] = {
      {"as the tool opens it", kOtpUuid, TEEC_LOGIN_USER, nullptr, nullptr, TEEC_SUCCESS, TEEC_ORIGIN_TRUSTED_APP},
      {"unknown node bytes", other_node, TEEC_LOGIN_USER, nullptr, nullptr, TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ORIGIN_TEE},
      {"unknown timeLow", other_time, TEEC_LOGIN_USER, nullptr, nullptr, TEEC_ERROR_ITEM_NOT_FOUND, TEEC_ORIGIN_TEE},
      {"public login", kOtpUuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, TEEC_ERROR_ACCESS_DENIED,
       TEEC_ORIGIN_TRUSTED_APP},
      {"application login", kOtpUuid, TEEC_LOGIN_APPLICATION, nullptr, nullptr, TEEC_ERROR_ACCESS_DENIED,
       TEEC_ORIGIN_TRUSTED_APP},
      {"group login", kOtpUuid, TEEC_LOGIN_GROUP, &group, nullptr, TEEC_ERROR_ACCESS_DENIED, TEEC_ORIGIN_TRUSTED_APP},
      {"user login with data", kOtpUuid, TEEC_LOGIN_USER, &group, nullptr, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
      {"unknown login", kOtpUuid, 3, nullptr, nullptr, TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
      {"parameters sent", kOtpUuid, TEEC_LOGIN_USER, nullptr, &with_value, TEEC_ERROR_BAD_PARAMETERS,
       TEEC_ORIGIN_TRUSTED_APP},
  };
  // One context serves every case; a session that opens is closed again so the next case starts
  // without one.
  ASSERT_EQ(open_context(), TEEC_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_session(c.uuid, c.login, c.data, c.op), c.result);
    EXPECT_EQ(origin_, c.origin);
    if (session_open_) {
      TEEC_CloseSession(&session_);
      session_open_ = false;
    }
  }
}

// A named TEE and a null context are both refused; once the bank path is unset, even the default
// TEE is reported missing.
TEST_F(TeecSim, ContextNeedsTheDefaultTeeAndAFuseBank) {
  TEEC_Context c{};
  EXPECT_EQ(TEEC_InitializeContext("other-tee", &c), TEEC_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(TEEC_InitializeContext(nullptr, nullptr), TEEC_ERROR_BAD_PARAMETERS);
  unsetenv(VORN_TEEC_ENV_FUSE_BANK);
  EXPECT_EQ(TEEC_InitializeContext(nullptr, &c), TEEC_ERROR_ITEM_NOT_FOUND);
}

// ---- the write command -----------------------------------------------------------

TEST_F(TeecSim, WriteStoresTheReceivedBytesAndLocksTheBank) {
  open_all();
  EXPECT_EQ(write({}), TEEC_SUCCESS);
  EXPECT_EQ(origin_, TEEC_ORIGIN_TRUSTED_APP);
  EXPECT_EQ(bank(), written_bank(kId));
}

// With block 20 and offset 8 the window covers bytes 8 to 15, exactly where write() placed the
// identifier, so the 0xEE bytes around it must not reach the bank.
TEST_F(TeecSim, WriteTakesThePartialWindowOfALargerBlock) {
  open_all();
  Write w;
  w.block_size = 20;
  w.offset = 8;
  EXPECT_EQ(write(w), TEEC_SUCCESS);
  EXPECT_EQ(bank(), written_bank(kId));
}

TEST_F(TeecSim, MalformedWritesAreRefusedAndTouchNoFuse) {
  struct Case {
    const char* name;
    Write w;
    TEEC_Result result;
    uint32_t origin;
  };
  const auto with = [](auto change) {
    Write w;
    change(w);
    return w;
  };
  // Cases with origin TEEC_ORIGIN_API fail while the client decodes the parameters; cases with the
  // application's origin pass decoding and are refused by the application itself; in every case
  // the bank file is never created.
  const Case cases[] = {
      {"other command", with([](Write& w) { w.cmd = 0xE00C; }), TEEC_ERROR_NOT_SUPPORTED, TEEC_ORIGIN_TRUSTED_APP},
      {"whole block reference", with([](Write& w) { w.types = TEEC_MEMREF_WHOLE; }), TEEC_ERROR_BAD_PARAMETERS,
       TEEC_ORIGIN_TRUSTED_APP},
      {"extra value parameter",
       with([](Write& w) { w.types = TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT, TEEC_VALUE_INPUT, 0, 0); }),
       TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_TRUSTED_APP},
      {"7 bytes", with([](Write& w) { w.size = 7; }), TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_TRUSTED_APP},
      {"9 bytes", with([](Write& w) { w.block_size = w.size = 9; }), TEEC_ERROR_BAD_PARAMETERS,
       TEEC_ORIGIN_TRUSTED_APP},
      {"window past the block", with([](Write& w) { w.offset = 4; }), TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
      {"offset overflowing", with([](Write& w) { w.offset = SIZE_MAX; }), TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
      {"output-only block", with([](Write& w) { w.flags = TEEC_MEM_OUTPUT; }), TEEC_ERROR_BAD_PARAMETERS,
       TEEC_ORIGIN_API},
      {"undefined type", with([](Write& w) { w.types = 4; }), TEEC_ERROR_BAD_PARAMETERS, TEEC_ORIGIN_API},
  };
  open_all();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.w), c.result);
    EXPECT_EQ(origin_, c.origin);
    EXPECT_FALSE(fs::exists(bank_));
  }
}

TEST_F(TeecSim, InvokeWithoutOpenSessionIsRefused) {
  ASSERT_EQ(open_context(), TEEC_SUCCESS);
  // The fixture's session was never opened, so its zeroed magic fails the session check before
  // anything reaches the application.
  EXPECT_EQ(write({}), TEEC_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(origin_, TEEC_ORIGIN_API);
  EXPECT_FALSE(fs::exists(bank_));
}

// ---- the fuse bank file ----------------------------------------------------------

TEST_F(TeecSim, BankStateDecidesTheAnswerAndIsNeverRewrittenOnRefusal) {
  // Only a blank record is programmed; a written bank is refused even when its identifier is all
  // zero, and any record that is neither blank nor written is reported as malformed and left byte
  // for byte as it was.
  const Bytes other = {1, 2, 3, 4, 5, 6, 7, 8};
  struct {
    const char* name;
    Bytes before;
    TEEC_Result result;
    Bytes after;
  } const cases[] = {
      {"blank record", Bytes(9, 0), TEEC_SUCCESS, written_bank(kId)},
      {"already written", written_bank(other), TEEC_ERROR_BAD_STATE, written_bank(other)},
      {"written zero id", written_bank(Bytes(8, 0)), TEEC_ERROR_BAD_STATE, written_bank(Bytes(8, 0))},
      {"short file", Bytes(8, 0), TEEC_ERROR_BAD_FORMAT, Bytes(8, 0)},
      {"long file", Bytes(10, 0), TEEC_ERROR_BAD_FORMAT, Bytes(10, 0)},
      {"empty file", Bytes{}, TEEC_ERROR_BAD_FORMAT, Bytes{}},
      {"unknown lock byte", {1, 2, 3, 4, 5, 6, 7, 8, 2}, TEEC_ERROR_BAD_FORMAT, {1, 2, 3, 4, 5, 6, 7, 8, 2}},
      {"bits set but not locked", {1, 0, 0, 0, 0, 0, 0, 0, 0}, TEEC_ERROR_BAD_FORMAT, {1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  open_all();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_bank(c.before);
    EXPECT_EQ(write({}), c.result);
    EXPECT_EQ(bank(), c.after);
  }
}

TEST_F(TeecSim, UnusableBankPathIsAGenericFailure) {
  open_all();
  // Reading a directory as the bank fails in a way that is not a missing file, so the application
  // answers TEEC_ERROR_GENERIC.
  fs::create_directory(bank_);  // a directory where the file should be
  EXPECT_EQ(write({}), TEEC_ERROR_GENERIC);
  fs::remove(bank_);

  // With the folder missing, the lock file cannot be created, so the write fails before the bank
  // is read and nothing creates the folder.
  const fs::path missing_dir = dir_ / "no-such-dir" / "fuses.bin";
  setenv(VORN_TEEC_ENV_FUSE_BANK, missing_dir.c_str(), 1);
  // Closing and reopening makes the next TEEC_InitializeContext read the new bank path; open_all
  // then sets both open flags again.
  TEEC_CloseSession(&session_);
  TEEC_FinalizeContext(&context_);
  open_all();
  EXPECT_EQ(write({}), TEEC_ERROR_GENERIC);
  EXPECT_FALSE(fs::exists(missing_dir.parent_path()));
}

// ---- shared memory ---------------------------------------------------------------

TEST_F(TeecSim, SharedMemoryChecksFlagsAndSize) {
  ASSERT_EQ(open_context(), TEEC_SUCCESS);
  struct {
    size_t size;
    uint32_t flags;
    TEEC_Result result;
  } const cases[] = {
      {8, TEEC_MEM_INPUT | TEEC_MEM_OUTPUT, TEEC_SUCCESS},
      {0, TEEC_MEM_INPUT, TEEC_SUCCESS},
      {8, 0, TEEC_ERROR_BAD_PARAMETERS},
      {8, 4, TEEC_ERROR_BAD_PARAMETERS},
      {TEEC_CONFIG_SHAREDMEM_MAX_SIZE + 1, TEEC_MEM_INPUT, TEEC_ERROR_OUT_OF_MEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TEEC_SharedMemory shm{};
    shm.size = c.size;
    shm.flags = c.flags;
    EXPECT_EQ(TEEC_AllocateSharedMemory(&context_, &shm), c.result);
    EXPECT_EQ(shm.buffer != nullptr, c.result == TEEC_SUCCESS);
    // Releasing a block that was never allocated is ignored, and its buffer stays null either way.
    TEEC_ReleaseSharedMemory(&shm);
    EXPECT_EQ(shm.buffer, nullptr);
  }
}

// ---- failure injection -----------------------------------------------------------

TEST_F(TeecSim, InjectedFailuresStopTheNamedStepBeforeTheApplication) {
  setenv(VORN_TEEC_ENV_FAIL, "context=0xffff000e", 1);
  EXPECT_EQ(open_context(), TEEC_ERROR_COMMUNICATION);

  // The same kind of value written in decimal, which base-0 parsing accepts.
  setenv(VORN_TEEC_ENV_FAIL, "session=4294901768", 1);  // decimal 0xffff0008
  ASSERT_EQ(open_context(), TEEC_SUCCESS);
  EXPECT_EQ(open_session(), TEEC_ERROR_ITEM_NOT_FOUND);
  TEEC_FinalizeContext(&context_);

  // Only shared memory and invoke are named here, so the context and session still open while the
  // allocation answers the injected result and its buffer stays null.
  setenv(VORN_TEEC_ENV_FAIL, "shm=0xffff000c,invoke=0xffff3024", 1);
  open_all();
  TEEC_SharedMemory shm{};
  shm.size = 8;
  shm.flags = TEEC_MEM_INPUT;
  EXPECT_EQ(TEEC_AllocateSharedMemory(&context_, &shm), TEEC_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(shm.buffer, nullptr);
  TEEC_CloseSession(&session_);
  TEEC_FinalizeContext(&context_);

  setenv(VORN_TEEC_ENV_FAIL, "invoke=0xffff3024", 1);
  open_all();
  // The injected result comes back before the application runs, so no bank file is created.
  EXPECT_EQ(write({}), TEEC_ERROR_TARGET_DEAD);
  EXPECT_FALSE(fs::exists(bank_));
}

TEST_F(TeecSim, UnreadableInjectionControlRefusesTheContext) {
  // Each text is refused for a different reason: no '=', an unknown step, a value wider than 32
  // bits, a sign, trailing characters, an empty result, an empty step and a trailing comma that
  // leaves an empty item.
  const char* const bad[] = {
      "context", "bogus=1", "invoke=0x1ffffffff", "shm=-1", "invoke=12abc", "invoke=", "=1", "shm=1,"};
  for (const char* control : bad) {
    SCOPED_TRACE(control);
    setenv(VORN_TEEC_ENV_FAIL, control, 1);
    TEEC_Context c{};
    EXPECT_EQ(TEEC_InitializeContext(nullptr, &c), TEEC_ERROR_BAD_PARAMETERS);
  }
}

}  // namespace
