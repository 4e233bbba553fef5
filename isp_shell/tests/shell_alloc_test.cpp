// Every allocation of one request batch fails in turn: the shell answers with
// its result code (and a reply or none), never aborts its host, leaks nothing,
// and answers the next request in full.
#include <cstdlib>
#include <string>

#include "alloc_fail.h"
#include "shell_fixture.h"

namespace {

std::string dataUrl(const std::string& media, const std::string& payload) {
  char* encoded = KuCommonBase64_encode(payload.data(), payload.size(), nullptr);
  std::string url = "data:" + media + ";base64," + encoded;
  std::free(encoded);
  return url;
}

// Reads, writes with deferred pushes, messages of every kind, a file import, an
// indexed entry, registers, long texts and category changes in one batch.
std::string sweptBatch() {
  return "["
         R"({"category":"AE_3","key":"setPoint"},)"
         R"({"category":"AE_3","key":"tolerance","value":{"current":2.5}},)"
         R"({"category":"WB","key":"gain","value":{"current":[1.5,1,1,1.25]}},)"
         R"({"category":"A2DNR_3","key":"tableIndex","value":{"current":3}},)"
         R"({"category":"A2DNR_3","key":":sigma","value":{"current":[0.5,0.25]}},)"
         R"({"category":"CCM","key":"import","value":{"current":[")" +
         dataUrl("text/txt", "ccOffset 1 2 3\n") +
         R"("]}},)"
         R"({"category":"RGT","key":"address","value":{"current":"0x20"}},)"
         R"({"category":"RGT","key":"value"},)"
         R"({"category":"SS","key":"driverName","value":{"current":"imx"}},)"
         R"({"category":"NOPE","key":"x"},)"
         R"({"category":"a-category-name-too-long-for-any-short-string-buffer","key":"and-a-long-key-name-as-well"},)"
         R"({"category":"SS","key":"query","value":{"current":"a query text longer than a short string"}},)"
         R"({"category":"SS","key":"query"},)"
         R"({"category":"WB","key":"nope"},)"
         R"({"category":"EE","key":"srcStrength","permission":"r","value":{"current":1}},)"
         R"({"category":"ST","key":"isReset"})"
         "]";
}

class ShellAlloc : public ShellTest {};

// Each JSON call that allocates answers a failed allocation with a code (or a
// null node), never with an exception through the C interface.
TEST(JsonAlloc, FailedAllocationsBecomeCodes) {
  using Call = bool (*)(KuJsonValue * node);  // true: the failure was answered
  const struct Case {
    const char* name;
    Call call;
  } cases[] = {
      {"create2 array", [](KuJsonValue* n) { return KuJsonValue_create2(KuJsonKind_array, n) != 0; }},
      {"create2 object", [](KuJsonValue* n) { return KuJsonValue_create2(KuJsonKind_object, n) != 0; }},
      {"item", [](KuJsonValue* n) { return KuJsonValue_item(n, 0) == nullptr; }},
      {"addStringToArray", [](KuJsonValue* n) { return KuJsonValue_addStringToArray(n, "x") != 0; }},
      {"addIntegerToArray", [](KuJsonValue* n) { return KuJsonValue_addIntegerToArray(n, 1) != 0; }},
      {"path",
       [](KuJsonValue* n) {
         KuJsonValue* at = nullptr;
         return KuJsonPath(n, "member", &at) != 0;
       }},
      {"member of a long name",
       [](KuJsonValue* n) {
         KuJsonValue* at = nullptr;
         vorn::test::alloc_fail_at(0);
         KuJsonPath(n, "a-member-name-longer-than-a-short-string", &at);
         vorn::test::alloc_fail_at(1);
         return KuJsonValue_member(n, "a-member-name-longer-than-a-short-string") !=
                nullptr;  // found, allocating nothing
       }},
  };
  for (const Case& c : cases) {
    KuJsonValue* node = nullptr;
    ASSERT_EQ(0u, KuJsonValue_create(KuJsonKind_null, &node));
    bool answered = false;
    {
      vorn::test::AllocFailScope scope(1);
      answered = c.call(node);
    }
    EXPECT_TRUE(answered) << c.name;
    KuJsonValue_delete(&node);
  }
}

TEST_F(ShellAlloc, EveryFailedAllocationOfABatchEndsCleanly) {
  streamOn();
  KuCommonTracer_setLevel(KuCommonTracerHandle, 4);  // traces of the failures would allocate in the test's sink
  const std::string batch = sweptBatch();
  const std::string expected = ask(batch);
  ASSERT_NE(std::string::npos, expected.find("Shell: NOPE is never registered")) << expected;
  long n = 1;
  for (;; ++n) {
    char* reply = nullptr;
    KuCommonError result = 0;
    bool failed = false;
    {
      vorn::test::AllocFailScope scope(n);
      result = KuShell_process(shell, batch.c_str(), &reply);
      failed = vorn::test::alloc_failed();
    }
    if (!failed) {
      EXPECT_EQ(0u, result);
      KuShell_freeReply(&reply);
      break;  // the batch needs fewer than n allocations
    }
    if (result) {
      EXPECT_EQ(nullptr, reply) << "allocation " << n;  // a code, then no reply
    }
    KuShell_freeReply(&reply);
    EXPECT_EQ(0u, KuCommonLogger_count(logger)) << "allocation " << n << ": messages outlived the call";
    // the shell is whole: the same batch (the same records) is answered in full again
    ask(R"({"category":"ST","key":"isReset","value":{"current":true}})");
    streamOn();
    EXPECT_EQ(expected, ask(batch)) << "allocation " << n;
  }
  EXPECT_GT(n, 50);  // the sweep reached the whole batch
  RecordProperty("allocations", std::to_string(n - 1));
}

// The database export alone: tens of thousands of allocations, so every 37th
// fails in turn (each run is a whole export). Each answers with a clean reply
// or code; a transfer buffer that a failed answer leaves in the record is
// reused by the next export.
TEST_F(ShellAlloc, EveryFailedAllocationOfTheDatabaseExportEndsCleanly) {
  KuCommonTracer_setLevel(KuCommonTracerHandle, 4);
  const std::string request = R"({"category":"ST","key":"setting"})";
  const std::string expected = ask(request);
  const auto* setting = record<KuDatabaseSetting>("ST");
  long n = 1;
  for (;; n += 37) {
    char* reply = nullptr;
    bool failed = false;
    {
      vorn::test::AllocFailScope scope(n);
      KuShell_process(shell, request.c_str(), &reply);
      failed = vorn::test::alloc_failed();
    }
    KuShell_freeReply(&reply);
    EXPECT_EQ(0u, KuCommonLogger_count(logger)) << "allocation " << n;
    if (!failed) break;
  }
  EXPECT_EQ(expected, ask(request));
  EXPECT_EQ(nullptr, setting->settings);
  EXPECT_GT(n, 1000);
  RecordProperty("allocations", std::to_string(n - 1));
}

}  // namespace
