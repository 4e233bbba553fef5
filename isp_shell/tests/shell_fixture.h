// A shell over a fresh database, simulated driver and logger, with the trace
// lines captured.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "quoin_host.h"

// Base fixture: each test gets a fresh host with its own database, simulated driver, logger and
// shell, and every trace line is collected in traces.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, quoinHost_open(&host));
    database = host.database;
    driver = host.driver;
    logger = host.logger;
    shell = host.shell;
    // this is passed as the sink's user pointer so the static capture() can reach the test object.
    KuCommonTracer_setSink(KuCommonTracerHandle, &ShellTest::capture, this);
    KuCommonTracer_setLevel(KuCommonTracerHandle, 0);
  }

  void TearDown() override {
    // The sink is removed before the shell closes, so no trace reaches a fixture that is being
    // torn down.
    KuCommonTracer_setSink(KuCommonTracerHandle, nullptr, nullptr);
    KuCommonTracer_setLevel(KuCommonTracerHandle, 3);
    // The shell is closed through host.shell before the host itself is closed.
    EXPECT_EQ(0u, KuShell_close(&host.shell));
    quoinHost_close(&host);
  }

  // Each line is stored as "level line"; failureLines() relies on this "3 " prefix.
  static void capture(void* user, uint32_t level, const char* line) {
    auto* self = static_cast<ShellTest*>(user);
    // traceLock guards traces against lines arriving while a test reads the vector.
    std::lock_guard guard(self->traceLock);
    self->traces.push_back(std::to_string(level) + " " + line);
  }

  // The reply text of a request that the shell accepts.
  std::string ask(const std::string& request) {
    char* reply = nullptr;
    const KuCommonError result = KuShell_process(shell, request.c_str(), &reply);
    // A failing result fails the test but the reply text, if any, is still returned.
    EXPECT_EQ(0u, result) << request;
    // A null reply gives an empty string.
    std::string text = reply ? reply : "";
    KuShell_freeReply(&reply);
    return text;
  }

  // Starts streaming and forgets the calls it took.
  void streamOn() {
    // The stream switch is written alone, so its own push runs within this call.
    ask(R"({"category":"IPT","key":"isStream","value":{"current":true}})");
    KuDriver_resetCounters(driver);
    // The init and stream calls and their traces are forgotten, so tests check only what follows.
    traces.clear();
  }

  std::string journal() {
    // The journal is read into a fixed 4096-byte buffer.
    char text[4096];
    KuDriver_journal(driver, text, sizeof text);
    return text;
  }

  uint64_t calls(KuDriverCall call) { return KuDriver_callCount(driver, call); }

  template <typename Record>
  Record* record(const char* category) {
    void* found = nullptr;
    EXPECT_EQ(0u, KuDatabase_query(database, category, &found));
    return static_cast<Record*>(found);
  }

  // Level-3 trace lines with their source line numbers replaced by N.
  std::vector<std::string> failureLines() {
    std::vector<std::string> lines;
    std::lock_guard guard(traceLock);
    for (const std::string& line : traces) {
      // rfind with position 0 is a starts-with test, so only level-3 lines are kept, without their
      // prefix.
      if (line.rfind("3 ", 0) == 0) lines.push_back(withoutLineNumber(line.substr(2)));
    }
    return lines;
  }

  // "file:123: rest" becomes "file:N: rest".
  static std::string withoutLineNumber(std::string line) {
    const size_t colon = line.find(':');
    const size_t end = line.find(':', colon + 1);
    if (colon == std::string::npos || end == std::string::npos) return line;
    // Only an all-digit, non-empty run between the first two colons is replaced, e.g.
    // "t_shell.cpp:42: single()" becomes "t_shell.cpp:N: single()".
    if (line.find_first_not_of("0123456789", colon + 1) != end || end == colon + 1) return line;
    return line.replace(colon + 1, end - colon - 1, "N");
  }

  QuoinHost host;
  KuDatabase* database = nullptr;
  KuDriver* driver = nullptr;
  KuCommonLogger* logger = nullptr;
  KuShell* shell = nullptr;
  std::mutex traceLock;
  std::vector<std::string> traces;
};
