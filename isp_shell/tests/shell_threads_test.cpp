// Several host threads on one shell: every reply is whole and carries only
// its own item's messages.
#include <atomic>
#include <thread>
#include <vector>

#include "shell_fixture.h"

namespace {

class ShellThreads : public ShellTest {};

TEST_F(ShellThreads, RepliesNeverMix) {
  streamOn();
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread captures its own index t by value and shares the counter by reference, so its
    // request and expected reply differ from every other thread's.
    threads.emplace_back([&, t] {
      const std::string own = "k" + std::to_string(t);
      // For thread 2 the TL keys are k2a and k2b and the portId written is 2, so a reply carrying
      // another thread's key or message would show mixing. The WB gain read is the same in every
      // thread.
      const std::string request = R"([{"category":"TL","key":")" + own +
                                  R"(a","value":{"current":1}},)"
                                  R"({"category":"DVC","key":"portId","value":{"current":)" +
                                  std::to_string(t) + R"(}},{"category":"TL","key":")" + own +
                                  R"(b"},{"category":"WB","key":"gain"}])";
      // The unregistered TL items answer with a message naming only this thread's key, the DVC
      // write echoes no value, and the WB read returns four gains of 1.0.
      const std::string expected =
          R"([{"category":"TL","key":")" + own + R"(a","message":["Shell: TL/)" + own +
          R"(a is never registered"]},)"
          R"({"category":"DVC","key":"portId"},{"category":"TL","key":")" +
          own + R"(b","value":null,"message":["Shell: TL/)" + own +
          R"(b is never registered"]},{"category":"WB","key":"gain","value":{"current":[1.0,1.0,1.0,1.0]}}])";
      for (int round = 0; round < kRounds; ++round) {
        char* reply = nullptr;
        // A nonzero status or any difference in the reply text counts as one mismatch for that
        // round.
        if (KuShell_process(shell, request.c_str(), &reply) != 0 || expected != reply) ++mismatches;
        KuShell_freeReply(&reply);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, mismatches.load());
  // After the joins the logger must hold no entries, and each WB item must reach the driver once:
  // 4 threads × 150 rounds = 600 statistics calls.
  EXPECT_EQ(0u, KuCommonLogger_count(logger));
  EXPECT_EQ(uint64_t{kThreads} * kRounds, calls(KuDriverCall_WhiteBalance_statistics));
}

}  // namespace
