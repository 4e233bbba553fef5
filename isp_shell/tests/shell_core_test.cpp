// The request loop: permissions, dispatch, replies, messages, traces, life.
#include <cstring>

#include "quoin/ku_shell_handlers.h"
#include "shell_fixture.h"

namespace {

// Pairs a request text with the exact reply text that ask() must return for it.
struct Exchange {
  const char* request;
  const char* reply;
};

class ShellCore : public ShellTest {};

TEST_F(ShellCore, PermissionsAndEchoes) {
  // The cases share one database and run in order, so each read sees the portId left by the write
  // before it.
  const Exchange cases[] = {
      // no permission: read and write allowed; extra members pass through in order
      {R"({"id":7,"category":"DVC","key":"portId"})",
       R"({"id":7,"category":"DVC","key":"portId","value":{"current":0}})"},
      {R"({"category":"DVC","value":{"current":3},"key":"portId","note":"x"})",
       R"({"category":"DVC","key":"portId","note":"x"})"},
      {R"({"category":"DVC","key":"portId","permission":"r"})",
       R"({"category":"DVC","key":"portId","value":{"current":3}})"},
      // 'r' without 'w' refuses a write and still echoes the item without its value
      {R"({"category":"DVC","key":"portId","value":{"current":9},"permission":"r"})",
       R"({"category":"DVC","key":"portId","message":["Shell: Write permission denied"]})"},
      {R"({"category":"DVC","key":"portId","permission":"w"})",
       R"({"category":"DVC","key":"portId","value":null,"message":["Shell: Read permission denied"]})"},
      // an empty permission text is no restriction
      {R"({"category":"DVC","key":"portId","value":{"current":5},"permission":""})",
       R"({"category":"DVC","key":"portId"})"},
      {R"({"category":"DVC","key":"portId","permission":"rw"})",
       R"({"category":"DVC","key":"portId","value":{"current":5}})"},
  };
  for (const Exchange& exchange : cases) EXPECT_EQ(exchange.reply, ask(exchange.request)) << exchange.request;
  // 5 comes from the write with an empty permission; the write refused under 'r' left the earlier
  // 3 untouched until then.
  EXPECT_EQ(5, record<KuDatabaseDevice>("DVC")->portId);
}

TEST_F(ShellCore, UnknownCategoriesAndKeys) {
  // An unknown category answers value null and names only the category; a write to an unknown key
  // answers no value and names category/key. A missing member leaves its part of the text empty.
  const Exchange cases[] = {
      {R"({"category":"XYZ","key":"a"})",
       R"({"category":"XYZ","key":"a","value":null,"message":["Shell: XYZ is never registered"]})"},
      {R"({"category":"AEM_2","key":"state"})",
       R"({"category":"AEM_2","key":"state","value":null,"message":["Shell: AEM_2 is never registered"]})"},
      {R"({"category":"TL","key":"nope","value":{"current":1}})",
       R"({"category":"TL","key":"nope","message":["Shell: TL/nope is never registered"]})"},
      {R"({"key":"a"})", R"({"key":"a","value":null,"message":["Shell:  is never registered"]})"},
      {R"({"category":"TL"})", R"({"category":"TL","value":null,"message":["Shell: TL/ is never registered"]})"},
  };
  for (const Exchange& exchange : cases) EXPECT_EQ(exchange.reply, ask(exchange.request)) << exchange.request;
}

TEST_F(ShellCore, AemHandlerIsExportedButKnowsNoKey) {
  KuJsonValue* value = nullptr;
  ASSERT_EQ(0u, KuJsonValue_create(KuJsonKind_null, &value));
  // The handler exists and can be called directly, yet it answers notSupported for "state"; AEM_2
  // is likewise unknown to the request loop above.
  EXPECT_EQ(KuCommonError_notSupported, KuShellAutoExposureMeasurement_2_process(shell, "state", value));
  KuJsonValue_delete(&value);
}

TEST_F(ShellCore, BatchAnswersEveryItemInOrder) {
  // Items are answered in order: the non-object 7 is echoed unchanged, and TL/joint read after its
  // write in the same batch returns the new 4.
  EXPECT_EQ(
      R"([{"category":"TL","key":"joint"},{"category":"Q","key":"k","value":null,"message":["Shell: Q is never registered"]},)"
      R"(7,{"category":"TL","key":"joint","value":{"current":4}},{"category":"TL","key":"x","message":["Shell: TL/x is never registered"]}])",
      ask(R"([{"category":"TL","key":"joint","value":{"current":4}},{"category":"Q","key":"k"},7,)"
          R"({"category":"TL","key":"joint"},{"category":"TL","key":"x","value":{"current":1}}])"));
  // An empty batch answers an empty array.
  EXPECT_EQ("[]", ask("[]"));
}

TEST_F(ShellCore, RootsThatAreNoRequest) {
  // A root that is neither object nor array answers JSON null, yet the call succeeds.
  EXPECT_EQ("null", ask("5"));
  EXPECT_EQ("null", ask(R"("text")"));
  // reply starts as a non-null sentinel so the test can show that a parse failure sets it to null.
  char* reply = reinterpret_cast<char*>(1);
  EXPECT_EQ(KuCommonError_invalidFormat, KuShell_process(shell, "{\"category\":", &reply));
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(KuCommonError_invalidFormat, KuShell_process(shell, "", &reply));
  // deeper nesting than the reader takes is refused, not recursed into
  EXPECT_EQ(KuCommonError_invalidFormat, KuShell_process(shell, std::string(100000, '[').c_str(), &reply));
  // the semaphore was released on every path
  EXPECT_EQ(R"({"category":"TL","key":"joint","value":{"current":0}})", ask(R"({"category":"TL","key":"joint"})"));
}

TEST_F(ShellCore, LongMessagesAreCutTo299Characters) {
  const std::string category(400, 'C');
  const std::string reply = ask(R"({"category":")" + category + R"(","key":"k"})");
  // The message is "Shell: " (7 bytes) followed by the category, so 299 - 7 = 292 'C's fill the
  // limit.
  const std::string message = "Shell: " + category.substr(0, 299 - 7);
  EXPECT_EQ(R"({"category":")" + category + R"(","key":"k","value":null,"message":[")" + message + R"("]})", reply);

  // a cut never splits a character: "Shell: a" and 145 two-byte characters fill 298 bytes
  std::string kept = "Shell: a";
  // 8 + 145 * 2 = 298 bytes. One more two-byte character would make 300, over 299, so the cut
  // stops one byte short.
  for (int i = 0; i < 145; ++i) kept += "\xc3\xa9";
  std::string whole = "a";
  // 1 + 200 * 2 bytes of category plus the prefix are far over the limit, so the message has to be
  // cut.
  for (int i = 0; i < 200; ++i) whole += "\xc3\xa9";
  EXPECT_EQ(R"({"category":")" + whole + R"(","key":"k","value":null,"message":[")" + kept + R"("]})",
            ask(R"({"category":")" + whole + R"(","key":"k"})"));
}

TEST_F(ShellCore, MessagesStayWithTheirItem) {
  // a message left in the logger before the call lands in the first item only
  char* early = strdup("host note");
  // The note is placed in the logger before the call, so it sits there ahead of anything the shell
  // logs.
  ASSERT_EQ(0u, KuCommonLogger_messageSet(logger, &early));
  // The host note leads the first item's messages, the second item gets only its own, and the
  // successful TL/joint write gets none.
  EXPECT_EQ(
      R"([{"category":"TL","key":"a","message":["host note","Shell: TL/a is never registered"]},)"
      R"({"category":"TL","key":"b","message":["Shell: TL/b is never registered"]},{"category":"TL","key":"joint"}])",
      ask(R"([{"category":"TL","key":"a","value":{"current":1}},{"category":"TL","key":"b","value":{"current":1}},)"
          R"({"category":"TL","key":"joint","value":{"current":1}}])"));
  // The logger is drained once the reply is built.
  EXPECT_EQ(0u, KuCommonLogger_count(logger));
}

TEST_F(ShellCore, MessageMemberThatIsNoArrayDropsTheMessagesWithoutLeaking) {
  // A "message" member that is not an array is echoed as given, and the shell's own message for
  // this item is dropped.
  EXPECT_EQ(R"({"category":"TL","key":"x","message":"mine"})",
            ask(R"({"category":"TL","key":"x","message":"mine","value":{"current":1}})"));
  // Dropping the messages still empties the logger.
  EXPECT_EQ(0u, KuCommonLogger_count(logger));
  // The next call answers normally, so nothing from the dropped messages carries over.
  EXPECT_EQ(R"({"category":"TL","key":"joint"})", ask(R"({"category":"TL","key":"joint","value":{"current":1}})"));
}

TEST_F(ShellCore, TraceLines) {
  // A write refused under 'r' gives the first failure line, traced from single() in t_shell.cpp.
  ask(R"({"category":"DVC","key":"portId","value":{"current":1},"permission":"r"})");
  ask(R"({"category":"AE_3","key":"setPoint","value":{"current":1}})");  // driver not initialised
  // Level-3 lines in order: the permission refusal, then the AE_3 failure from the innermost
  // after() hook outward to the handler.
  const std::vector<std::string> expected = {
      "t_shell.cpp:N: single(): Permission denied(13)\n",
      "shell_auto_exposure_3.cpp:N: after(): Wrong state(8)\n",
      "shell_access.cpp:N: KuShellAccess_after(): Wrong state(8)\n",
      "shell_access.cpp:N: KuShellAccess_float(): Wrong state(8)\n",
      "shell_auto_exposure_3.cpp:N: KuShellAutoExposure_3_process(): Wrong state(8)\n",
  };
  EXPECT_EQ(expected, failureLines());
  // Level-1 lines cut the request and reply with "..."; the request sits six lines from the end
  // because AE_3's four failure lines come between it and the reply.
  EXPECT_EQ("1 Client: {\"category\":\"AE_3\",\"key\":\"setPoint\",\"value\":{\"curr...\n", traces[traces.size() - 6]);
  EXPECT_EQ("1 Server: {\"category\":\"AE_3\",\"key\":\"setPoint\",\"message\":[\"Sh...\n", traces.back());
}

TEST_F(ShellCore, TraceLinesCarryTheCodeAsASignedDecimal) {
  streamOn();
  // 0xFFFFFFFF forced as the result is printed as -1 in each trace line.
  KuDriver_forceResult(driver, KuDriverCall_GammaCorrection_process, 0xFFFFFFFFu);
  ask(R"({"category":"GC","key":"curveMode","value":{"current":1}})");
  const std::vector<std::string> expected = {
      "shell_gamma_correction.cpp:N: after(): Unknown error(-1)\n",
      "shell_access.cpp:N: KuShellAccess_after(): Unknown error(-1)\n",
      "shell_access.cpp:N: KuShellAccess_integer(): Unknown error(-1)\n",
      "shell_gamma_correction.cpp:N: KuShellGammaCorrection_process(): Unknown error(-1)\n",
  };
  EXPECT_EQ(expected, failureLines());
}

TEST_F(ShellCore, ReplyBelongsToTheCaller) {
  char* reply = nullptr;
  ASSERT_EQ(0u, KuShell_process(shell, "[]", &reply));
  ASSERT_NE(nullptr, reply);
  // freeReply releases the text and sets the caller's pointer to null.
  KuShell_freeReply(&reply);
  EXPECT_EQ(nullptr, reply);
  KuShell_freeReply(&reply);  // freeing null is harmless
}

TEST(ShellLife, OpenAndClose) {
  // A non-null sentinel shows that open writes the pointer even when it fails.
  KuShell* shell = reinterpret_cast<KuShell*>(1);
  const KuShellConfig missing{nullptr, nullptr, nullptr};
  // This test has no fixture, so it sets the tracer level itself and puts it back to 3 at the end.
  KuCommonTracer_setLevel(KuCommonTracerHandle, 4);
  // the database cannot give the report record: the partly built shell is handed back
  EXPECT_EQ(KuCommonError_invalidArgument, KuShell_open(&missing, &shell));
  // The failed open still hands back a shell, which must be closed.
  ASSERT_NE(nullptr, shell);
  EXPECT_EQ(0u, KuShell_close(&shell));
  EXPECT_EQ(nullptr, shell);
  // A second close sees the nulled pointer and is refused.
  EXPECT_EQ(KuCommonError_invalidArgument, KuShell_close(&shell));
  // A null config is refused outright.
  EXPECT_EQ(KuCommonError_invalidArgument, KuShell_open(nullptr, &shell));
  KuCommonTracer_setLevel(KuCommonTracerHandle, 3);
}

}  // namespace
