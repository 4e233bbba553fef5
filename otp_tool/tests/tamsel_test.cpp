// tamsel run as a process against the simulated TEE: its output lines and
// exit status, the client calls it made (trace) and what reached the fuses.
#include <teec_sim_controls.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

// out holds standard output split into lines, err the whole standard error text, and status the
// exit code taken by WEXITSTATUS.
struct RunResult {
  Lines out;
  std::string err;
  int status;
};

// getline drops the newline characters. A file that cannot be opened yields an empty list, which
// is how an absent trace or empty output compares.
Lines read_lines(const fs::path& path) {
  Lines lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode keeps every byte unchanged. A missing file gives "", so bank() of a never-written
// bank is empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Expected lines may hold "{line}" where the program prints a source line.
bool line_matches(const std::string& actual, const std::string& expected) {
  // Only the first "{line}" is treated as a placeholder, and the 6 skipped below is its length.
  const size_t at = expected.find("{line}");
  if (at == std::string::npos) return actual == expected;
  const std::string prefix = expected.substr(0, at);
  const std::string suffix = expected.substr(at + 6);
  // The actual line must be longer than prefix plus suffix, so at least one character stands for
  // the number. Expected "main:{line}: ret=0x1" matches "main:42: ret=0x1" but not "main::
  // ret=0x1".
  if (actual.size() <= prefix.size() + suffix.size() || !actual.starts_with(prefix) || !actual.ends_with(suffix))
    return false;
  const std::string number = actual.substr(prefix.size(), actual.size() - prefix.size() - suffix.size());
  // The middle must be decimal digits only, so "main:4a: ret=0x1" is refused.
  return number.find_first_not_of("0123456789") == std::string::npos;
}

::testing::AssertionResult LinesMatch(const Lines& actual, const Lines& expected) {
  // A size mismatch fails at once. Otherwise the lines are compared pairwise in order, stopping at
  // the first mismatch.
  bool ok = actual.size() == expected.size();
  for (size_t i = 0; ok && i < actual.size(); ++i) ok = line_matches(actual[i], expected[i]);
  if (ok) return ::testing::AssertionSuccess();
  // On failure both lists are printed whole, each line between bars so that leading or trailing
  // spaces show.
  auto r = ::testing::AssertionFailure() << "\nactual:\n";
  for (const auto& l : actual) r << "  |" << l << "|\n";
  r << "expected:\n";
  for (const auto& l : expected) r << "  |" << l << "|\n";
  return r;
}

// These are the expected lines of the simulated client's trace, and "-> 0x..." is the result the
// simulation returned for that call. The size=8 in kAlloc matches the eight ID bytes traced in p0.
const std::string kInit = "TEEC_InitializeContext name=(default) -> 0x00000000";
const std::string kOpen = "TEEC_OpenSession uuid=1316a183-894d-43fe-9893-bb946ae10420 login=1 -> 0x00000000";
const std::string kAlloc = "TEEC_AllocateSharedMemory size=8 flags=0x1 -> 0x00000000";
const std::string kRelease = "TEEC_ReleaseSharedMemory";
const std::string kClose = "TEEC_CloseSession";
// Every trace that reaches finalize is expected to show zero sessions and zero blocks at that
// point.
const std::string kFinal = "TEEC_FinalizeContext sessions=0 blocks=0";
const std::string kFailLine = "Fail to write RKEKID";

// bytes is the space-separated hex of parameter 0 as traced. An empty string gives "p0=[]", as in
// the injected-invoke case.
std::string invoke_line(const std::string& bytes, const std::string& result) {
  return "TEEC_InvokeCommand cmd=0x0000e00b types=0x0000000d p0=[" + bytes + "] -> " + result;
}

class Tamsel : public ::testing::Test {
 protected:
  // Each test gets a fresh directory, so fuse banks never carry over between tests. Within one
  // test the bank persists across run calls unless it is removed, which the second-write test
  // relies on.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tamsel-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so tmpl must be a writable buffer. ASSERT aborts SetUp
    // if the directory cannot be made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    bank_ = dir_ / "fuses.bin";
    trace_ = dir_ / "trace.log";
  }
  // Removes the bank, trace and captured output together.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs tamsel with argv[0] = argv0 and the given arguments. fail goes to
  // the injection control; with_tee = false leaves the TEE absent.
  RunResult run(const Lines& args, const std::string& fail = "", bool with_tee = true,
                const std::string& argv0 = TAMSEL_PATH) {
    // Only the trace is cleared before each run, so trace() shows just this run's calls while the
    // fuse bank is kept.
    fs::remove(trace_);
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const pid_t pid = fork();
    // The child sets the simulation's environment, redirects output and execs. Exit codes 120
    // (redirect failed) and 121 (execv returned) match no expected status, so such a failure shows
    // as a status mismatch.
    if (pid == 0) {
      // Leaving the fuse-bank variable unset makes the TEE absent. The failed-context test then
      // expects InitializeContext to return 0xffff0008.
      if (with_tee)
        setenv(VORN_TEEC_ENV_FUSE_BANK, bank_.c_str(), 1);
      else
        unsetenv(VORN_TEEC_ENV_FUSE_BANK);
      setenv(VORN_TEEC_ENV_TRACE, trace_.c_str(), 1);
      // The fail control is always set, to "" when nothing is injected.
      setenv(VORN_TEEC_ENV_FAIL, fail.c_str(), 1);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Both files are truncated on open, so out and err hold only this run.
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(120);
      // argv[0] can differ from the executed file: execv always runs TAMSEL_PATH, but the program
      // sees argv0. The usage test relies on this to check that its text shows argv[0].
      std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TAMSEL_PATH, argv.data());
      _exit(121);
    }
    int wstatus = 0;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the result is built even if the wait failed.
    EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus));
    // WEXITSTATUS yields 0 to 255, which is why the failure cases expect 255.
    return {read_lines(out), read_text(err), WEXITSTATUS(wstatus)};
  }

  // Raw fuse bytes. A bank file never created gives an empty vector.
  Bytes bank() const {
    const std::string raw = read_text(bank_);
    return {raw.begin(), raw.end()};
  }
  Lines trace() const { return read_lines(trace_); }

  fs::path dir_, bank_, trace_;
};

// ---- successful writes -----------------------------------------------------

struct WriteCase {
  const char* arg;
  Bytes fused;  // as the trusted application stored them
  const char* traced;
};

// The ID is parsed as hex with or without 0x/0X and in any letter case, zero-extended at the top,
// and stored low byte first. For example, "1" stores 01 followed by seven zeros.
TEST_F(Tamsel, WritesTheIdLeastSignificantByteFirst) {
  const WriteCase cases[] = {
      {"0x0102030405060708", {8, 7, 6, 5, 4, 3, 2, 1}, "08 07 06 05 04 03 02 01"},
      {"1", {1, 0, 0, 0, 0, 0, 0, 0}, "01 00 00 00 00 00 00 00"},
      {"0XFFFFFFFFFFFFFFFF", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ff ff ff ff ff ff ff ff"},
      {"fEdCbA9876543210", {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe}, "10 32 54 76 98 ba dc fe"},
      {"0x00000000000000a5", {0xa5, 0, 0, 0, 0, 0, 0, 0}, "a5 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // Each case starts from fresh fuses; a bank left from the previous case would make the write
    // be refused.
    fs::remove(bank_);
    const RunResult r = run({c.arg});
    EXPECT_TRUE(LinesMatch(r.out, {"", "write RKEKID successfully"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Bytes expected_bank = c.fused;
    // The bank file is the eight ID bytes followed by one lock byte, which reads 1 after a write.
    expected_bank.push_back(1);  // lock byte: written
    EXPECT_EQ(bank(), expected_bank);
    EXPECT_TRUE(
        LinesMatch(trace(), {kInit, kOpen, kAlloc, invoke_line(c.traced, "0x00000000"), kRelease, kClose, kFinal}));
  }
}

// The second run sees the first run's bank, lock byte 1 included. The new ID is still sent (11 11
// 00 ...), the application returns 0xffff0007, and the fuses stay unchanged.
TEST_F(Tamsel, SecondWriteIsRefusedByTheApplicationAndKeepsTheFuses) {
  ASSERT_EQ(run({"0x0102030405060708"}).status, 0);
  const Bytes first = bank();

  const RunResult r = run({"0x1111"});
  EXPECT_TRUE(LinesMatch(r.out, {"", "main:{line}: ret=0xffff0007", kFailLine}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bank(), first);
  EXPECT_TRUE(LinesMatch(
      trace(), {kInit, kOpen, kAlloc, invoke_line("11 11 00 00 00 00 00 00", "0xffff0007"), kRelease, kClose, kFinal}));
}

// ---- TEE failures ------------------------------------------------------------

TEST_F(Tamsel, RefusedSessionFailsWithoutUsageWhateverTheArguments) {
  // These sets include ones that would otherwise show usage or an invalid-ID message; the session
  // failure is reported instead for each of them.
  const Lines argument_sets[] = {{}, {"1"}, {"1", "2"}, {"zz"}};
  for (const auto& args : argument_sets) {
    SCOPED_TRACE(args.size());
    const RunResult r = run(args, "session=0xffff0008");
    EXPECT_TRUE(LinesMatch(r.out, {"OTP_TZInitialize:{line}: ret=0xffff0008", "TZ initialize failed", kFailLine}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    // After the failed open, only finalize follows; no close is traced.
    EXPECT_TRUE(LinesMatch(trace(), {kInit,
                                     "TEEC_OpenSession uuid=1316a183-894d-43fe-9893-bb946ae10420 login=1 -> 0xffff0008 "
                                     "(injected)",
                                     kFinal}));
    EXPECT_FALSE(fs::exists(bank_));
  }
}

// InitializeContext fails either by injection or with no TEE present. In both cases the trace
// holds that one line, with no open and no finalize.
TEST_F(Tamsel, FailedContextIsReportedAndNothingIsLeftToClose) {
  struct {
    const char* fail;
    bool with_tee;
    const char* result;
    const char* traced;
  } const cases[] = {
      {"context=0xffff000e", true, "0xffff000e", "TEEC_InitializeContext name=(default) -> 0xffff000e (injected)"},
      {"", false, "0xffff0008", "TEEC_InitializeContext name=(default) -> 0xffff0008"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const RunResult r = run({"1"}, c.fail, c.with_tee);
    EXPECT_TRUE(LinesMatch(
        r.out, {std::string("OTP_TZInitialize:{line}: ret=") + c.result, "TZ initialize failed", kFailLine}));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(LinesMatch(trace(), {c.traced}));
  }
}

// The allocation failed, so no release is traced, but the open session is still closed before
// finalize.
TEST_F(Tamsel, FailedSharedMemoryClosesTheSessionAndWritesNothing) {
  const RunResult r = run({"0x0102030405060708"}, "shm=0xffff000c");
  EXPECT_TRUE(LinesMatch(r.out, {"TEEC allocate SHM fail[ret=0xffff000c]", kFailLine}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(LinesMatch(
      trace(), {kInit, kOpen, "TEEC_AllocateSharedMemory size=8 flags=0x1 -> 0xffff000c (injected)", kClose, kFinal}));
  EXPECT_FALSE(fs::exists(bank_));
}

// The injected invoke traces an empty p0. The block is then released before the session is closed.
TEST_F(Tamsel, FailedInvokeReleasesTheBlockBeforeClosing) {
  const RunResult r = run({"0x0102030405060708"}, "invoke=0xffff3024");
  EXPECT_TRUE(LinesMatch(r.out, {"", "main:{line}: ret=0xffff3024", kFailLine}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      LinesMatch(trace(), {kInit, kOpen, kAlloc, invoke_line("", "0xffff3024 (injected)"), kRelease, kClose, kFinal}));
  EXPECT_FALSE(fs::exists(bank_));
}

// ---- command line ------------------------------------------------------------

TEST_F(Tamsel, WrongArgumentCountShowsUsageAndExitsTwoWithoutWriting) {
  // Both zero arguments and two arguments take the usage path.
  const Lines argument_sets[] = {{}, {"1", "2"}};
  for (const auto& args : argument_sets) {
    SCOPED_TRACE(args.size());
    // The second usage line shows argv0. The trace has an open and a close but no allocation, so
    // the argument count is checked after the session opens.
    const RunResult r = run(args, "", true, "provisioning/tamsel");
    EXPECT_TRUE(LinesMatch(r.out, {"Usage:", "    provisioning/tamsel 8 bytes rkekid start with 0x"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(LinesMatch(trace(), {kInit, kOpen, kClose, kFinal}));
    EXPECT_FALSE(fs::exists(bank_));
  }
}

TEST_F(Tamsel, ArgumentThatIsNotEntirelyASixtyFourBitHexNumberIsRefused) {
  // Each string breaks a rule: no digits, 17 digits even with leading zeros, surrounding spaces,
  // signs, non-hex characters, a doubled prefix or 0x without digits, or a fraction.
  const char* const refused[] = {
      "zz",
      "",
      "0x",
      "0X",
      "12345678901234567",
      "0x12345678901234567",
      "00000000000000001",
      " 1",
      "1 ",
      "-1",
      "+1",
      "0x-1",
      "1g",
      "0x0x1",
      "x1",
      "1.0",
  };
  for (const char* arg : refused) {
    SCOPED_TRACE(arg);
    const RunResult r = run({arg});
    EXPECT_TRUE(LinesMatch(r.out, {std::string("Invalid RKEKID \"") + arg +
                                       "\": expected 1 to 16 hexadecimal digits, optionally "
                                       "prefixed with 0x",
                                   kFailLine}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    // The session opens and closes with no allocation or invoke, so nothing can reach the fuses.
    EXPECT_TRUE(LinesMatch(trace(), {kInit, kOpen, kClose, kFinal}));
    EXPECT_FALSE(fs::exists(bank_));
  }
}

}  // namespace
