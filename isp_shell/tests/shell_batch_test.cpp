// Hooks and batching: when the driver is refreshed and pushed, how often and in what order.
#include "shell_fixture.h"

namespace {

// Adds no members, so every test here starts from the fresh host that ShellTest::SetUp builds and
// reads the driver journal through the fixture helpers.
class ShellBatch : public ShellTest {};

TEST_F(ShellBatch, OneItemWritePushesOnceAndReadPushesNothing) {
  streamOn();
  EXPECT_EQ(R"({"category":"AE_3","key":"setPoint"})",
            ask(R"({"category":"AE_3","key":"setPoint","value":{"current":40}})"));
  // A single write item is pushed right after it is stored, so the journal holds exactly one
  // process call for its block.
  EXPECT_EQ("ExposureControl_2_process", journal());
  // Counters are cleared here so that the next journal check sees only what the read runs.
  KuDriver_resetCounters(driver);
  // The read echoes the stored float with a fraction (40 becomes 40.0), and reading setPoint runs
  // no driver call at all.
  EXPECT_EQ(R"({"category":"AE_3","key":"setPoint","value":{"current":40.0}})",
            ask(R"({"category":"AE_3","key":"setPoint"})"));
  EXPECT_EQ("", journal());
}

TEST_F(ShellBatch, WritesOfOneCategoryPushOnceAtTheLastItem) {
  streamOn();
  // Both items share the A2DNR_3 block, so the push waits for the last item; :sigma writes into
  // the table entry that tableIndex selected one item earlier.
  ask(R"([{"category":"A2DNR_3","key":"tableIndex","value":{"current":3}},)"
      R"({"category":"A2DNR_3","key":":sigma","value":{"current":[0.5,0.25]}}])");
  EXPECT_EQ("2DNoiseReduction_3_process", journal());
  const auto* table = record<KuDatabaseAuto2DNoiseReduction_3>("A2DNR_3");
  EXPECT_EQ(0.5f, table->table[3].sigma[0]);
  EXPECT_EQ(0.25f, table->table[3].sigma[1]);
  // Entry 0 keeps its default of 1.0, so only entry 3 took the written row.
  EXPECT_EQ(1.0f, table->table[0].sigma[0]);
}

TEST_F(ShellBatch, ACategoryChangePushesTheEarlierCategoryFirst) {
  streamOn();
  // The items run AE_3, AE_3, WB, AE_3: the first two share one push that runs when WB arrives,
  // WB's push runs when AE_3 comes back, and the last AE_3 pushes at the final item, giving three
  // calls in that order.
  ask(R"([{"category":"AE_3","key":"setPoint","value":{"current":40}},)"
      R"({"category":"AE_3","key":"tolerance","value":{"current":5}},)"
      R"({"category":"WB","key":"state","value":{"current":1}},)"
      R"({"category":"AE_3","key":"setPoint","value":{"current":41}}])");
  EXPECT_EQ("ExposureControl_2_process WhiteBalance_process ExposureControl_2_process", journal());
}

TEST_F(ShellBatch, ADeferredPushRunsWithItsOwnRecord) {
  // the stream switch is deferred with the input record and run when the
  // exposure item brings its own push; run with the exposure record it would
  // read a foreign byte as the stream flag
  record<KuDatabaseAutoExposure_3>("AE_3")->setPoint = 0.0f;
  // DVC/portId adds no call of its own, so the stream switch stays pending until the AE_3 item,
  // which runs it before its own push.
  ask(R"([{"category":"IPT","key":"isStream","value":{"current":true}},)"
      R"({"category":"DVC","key":"portId","value":{"current":1}},)"
      R"({"category":"AE_3","key":"dampOver","value":{"current":0}}])");
  // init and stream(1) come from the deferred input push and appear before the exposure push.
  EXPECT_EQ("init stream(1) ExposureControl_2_process", journal());
  EXPECT_TRUE(KuDriver_isStreaming(driver));
}

TEST_F(ShellBatch, WrittenValuesReachTheDriverEvenWhenReadsOrUnknownKeysFollow) {
  streamOn();
  // The read does not flush the pending write: the WB refresh runs at its item, and the AE_3 push
  // still runs at the end of the request.
  ask(R"([{"category":"AE_3","key":"setPoint","value":{"current":40}},{"category":"WB","key":"gain"}])");
  EXPECT_EQ("WhiteBalance_statistics ExposureControl_2_process", journal());
  KuDriver_resetCounters(driver);
  // Reading a key straight after writing it adds no refresh, so the journal still holds the one
  // push.
  ask(R"([{"category":"AE_3","key":"setPoint","value":{"current":40}},{"category":"AE_3","key":"setPoint"}])");
  EXPECT_EQ("ExposureControl_2_process", journal());
  KuDriver_resetCounters(driver);
  // The unknown key is refused with its own message, but the WB/state write before it still
  // reaches the driver exactly once.
  EXPECT_EQ(
      R"([{"category":"WB","key":"state"},{"category":"WB","key":"nope","message":["Shell: WB/nope is never registered"]}])",
      ask(R"([{"category":"WB","key":"state","value":{"current":2}},{"category":"WB","key":"nope","value":{"current":1}}])"));
  EXPECT_EQ("WhiteBalance_process", journal());
}

TEST_F(ShellBatch, ALeftoverPushThatFailsSpeaksInTheLastReply) {
  // Here the driver was never started: WB/state's push stays pending, TL is refused under 'r', and
  // the pending push then fails at the end, so its message is added after the permission message.
  EXPECT_EQ(R"([{"category":"WB","key":"state"},{"category":"TL","key":"nope",)"
            R"("message":["Shell: Write permission denied","Shell: Driver is not initialized"]}])",
            ask(R"([{"category":"WB","key":"state","value":{"current":2}},)"
                R"({"category":"TL","key":"nope","permission":"r","value":{"current":1}}])"));
}

// The last item's push stands for the deferred one: when it fails it is not
// run again at the end of the request.
TEST_F(ShellBatch, APushThatFailsAtTheLastItemRunsOnce) {
  // Each case holds a two-item request in one category, the exact reply expected, and the driver
  // call that must be counted once.
  const struct Case {
    const char* request;
    const char* reply;
    KuDriverCall push;
  } cases[] = {
      {R"([{"category":"AE_3","key":"setPoint","value":{"current":1}},{"category":"AE_3","key":"tolerance","value":{"current":2}}])",
       R"([{"category":"AE_3","key":"setPoint"},{"category":"AE_3","key":"tolerance","message":["Shell: Driver is not initialized"]}])",
       KuDriverCall_ExposureControl_2_process},
      {R"([{"category":"A2DNR_3","key":"tableIndex","value":{"current":1}},{"category":"A2DNR_3","key":":sigma","value":{"current":[0.5]}}])",
       R"([{"category":"A2DNR_3","key":"tableIndex"},{"category":"A2DNR_3","key":":sigma","message":["Shell: Driver is not initialized"]}])",
       KuDriverCall_2DNoiseReduction_3_process},
  };
  for (const Case& c : cases) {
    // Clearing before each case makes the count cover only that case's request.
    KuDriver_resetCounters(driver);
    EXPECT_EQ(c.reply, ask(c.request));
    // The count includes the failed attempt, so 1 means the push at the last item was not repeated
    // when the request ended.
    EXPECT_EQ(1u, calls(c.push)) << c.request;
  }
}

TEST_F(ShellBatch, AFailedDeferredPushStaysPendingAndIsTriedAgain) {
  // not initialised: every push answers 8; the white-balance push keeps failing
  // at each change of hook and the later categories are never pushed
  const std::string failing = R"("message":["Shell: Driver is not initialized"]})";
  // WB/state answers cleanly because its push is deferred; the failing WB push then puts its
  // message on AE_3 and again on GC.
  EXPECT_EQ(R"([{"category":"WB","key":"state"},{"category":"AE_3","key":"setPoint",)" + failing +
                R"(,{"category":"GC","key":"curveMode",)" + failing + "]",
            ask(R"([{"category":"WB","key":"state","value":{"current":2}},)"
                R"({"category":"AE_3","key":"setPoint","value":{"current":40}},)"
                R"({"category":"GC","key":"curveMode","value":{"current":1}}])"));
  // One WB attempt is made at each change of hook, and no exposure or gamma push follows.
  EXPECT_EQ("WhiteBalance_process WhiteBalance_process", journal());
}

TEST_F(ShellBatch, RefreshRunsOncePerCallAndFailingRefreshesRepeatWithTheirMessage) {
  const std::string streaming = R"("Shell: Streaming needed, or data will come from cache not hardware")";
  // Without streaming each gain read refreshes, fails, and answers the record's values with the
  // streaming message.
  EXPECT_EQ(R"([{"category":"WB","key":"gain","value":{"current":[1.0,1.0,1.0,1.0]},"message":[)" + streaming +
                R"(]},{"category":"WB","key":"gain","value":{"current":[1.0,1.0,1.0,1.0]},"message":[)" + streaming +
                "]}]",
            ask(R"([{"category":"WB","key":"gain"},{"category":"WB","key":"gain"}])"));
  // Two statistics calls for two items, because a failing refresh is tried again for every item.
  EXPECT_EQ(2u, calls(KuDriverCall_WhiteBalance_statistics));
  streamOn();
  // Once streaming, one refresh serves every WB read in the call, including the state read.
  ask(R"([{"category":"WB","key":"gain"},{"category":"WB","key":"gain"},{"category":"WB","key":"state"}])");
  EXPECT_EQ("WhiteBalance_statistics", journal());
  ask(R"({"category":"WB","key":"gain"})");
  // A new call refreshes once more, so the count since streamOn reaches two.
  EXPECT_EQ(2u, calls(KuDriverCall_WhiteBalance_statistics));
}

TEST_F(ShellBatch, DriverCodesBecomeMessages) {
  streamOn();
  const struct {
    KuCommonError code;
    const char* message;
  } cases[] = {{6, R"(,"message":["Shell: Out of range"]})"},
               {8, R"(,"message":["Shell: Driver is not initialized"]})"},
               {15, R"(,"message":["Shell: Wrong configuration"]})"},
               {1, "}"}};
  // forceResult makes GammaCorrection_process answer each code in turn: 6, 8 and 15 each map to a
  // message, and 1 adds none.
  for (const auto& c : cases) {
    KuDriver_forceResult(driver, KuDriverCall_GammaCorrection_process, c.code);
    EXPECT_EQ(std::string(R"({"category":"GC","key":"curveMode")") + c.message,
              ask(R"({"category":"GC","key":"curveMode","value":{"current":1}})"));
  }
}

TEST_F(ShellBatch, KeysWithoutHooksTouchOnlyTheRecord) {
  streamOn();
  // None of these keys carries a hook, so neither the writes nor the AFM read may show up in the
  // journal.
  ask(R"([{"category":"2DNR_3","key":"isStatistics","value":{"current":true}},)"
      R"({"category":"3DNR_1_2","key":"isStatistics","value":{"current":true}},)"
      R"({"category":"BLS","key":"isStatistics","value":{"current":true}},)"
      R"({"category":"DPCC","key":"isStatistics","value":{"current":true}},{"category":"AFM","key":"luminanceB"}])");
  EXPECT_EQ("", journal());
  // The write still reached the record even though no driver call ran.
  EXPECT_TRUE(record<KuDatabaseDefectPixelClusterCorrection>("DPCC")->isStatistics);
}

TEST_F(ShellBatch, CountersAreClearedBetweenCalls) {
  streamOn();
  ask(R"({"category":"AE_3","key":"setPoint","value":{"current":40}})");
  // a new call starts with nothing pending: a read runs no earlier push
  KuDriver_resetCounters(driver);
  // DVC/portId reads run no hook, so any call in the journal could only come from a push left over
  // from the previous call.
  ask(R"([{"category":"DVC","key":"portId"},{"category":"DVC","key":"portId"}])");
  EXPECT_EQ("", journal());
}

}  // namespace
