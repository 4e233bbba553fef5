// Moving values: widths, signs, shapes, texts, limits, and the accessors no
// category uses.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell_fixture.h"
#include "shell_internal.h"

namespace {

// Adds request helpers on top of ShellTest::ask for one-item requests to a single category and
// key.
class ShellAccess : public ShellTest {
 protected:
  // Reply of a one-item write then the reply of reading the key back.
  std::string writeThenRead(const std::string& category, const std::string& key, const std::string& current) {
    // The write's own reply is dropped; only the read-back reply is checked.
    ask(R"({"category":")" + category + R"(","key":")" + key + R"(","value":{"current":)" + current + "}}");
    return ask(R"({"category":")" + category + R"(","key":")" + key + R"("})");
  }
  // Builds the exact reply text a successful read gives: category, key and a value object holding
  // "current". Tests compare whole replies as strings against it.
  static std::string readReply(const std::string& category, const std::string& key, const std::string& current) {
    return R"({"category":")" + category + R"(","key":")" + key + R"(","value":{"current":)" + current + "}}";
  }
};

TEST_F(ShellAccess, IntegersCutToWidthAndSignExtend) {
  streamOn();
  // Worked cuts, using the census types. centerHOffs is i16, so 40000 becomes 40000 − 65536 =
  // −25536. srcStrength is u8, so 257 becomes 1 and −1 becomes 255. uvGain is u16, so 65536
  // becomes 0. pdDistance is i32, so 4294967295 becomes −1 and 2.0 becomes 2. state is u32, so
  // 4294967296 becomes 0. workMode is u16, so true becomes 1.
  struct Case {
    const char* category;
    const char* key;
    const char* written;
    const char* read;
  } cases[] = {
      {"DMSC_1_1", "centerHOffs", "40000", "-25536"},
      {"DMSC_1_1", "centerVOffs", "-1", "-1"},
      {"EE", "srcStrength", "257", "1"},
      {"EE", "srcStrength", "-1", "255"},
      {"EE", "uvGain", "65536", "0"},
      {"DVC", "workMode", "true", "1"},
      {"IPT", ":bufferLength", "18446744073709551615", "-1"},  // widened to signed 64 bits
      {"AF_3", "pdDistance", "4294967295", "-1"},
      {"AF_3", "pdDistance", "2.0", "2"},
      {"AES_2", "rectangle.offset.x", "-7", "-7"},
      {"CNR", "state", "4294967296", "0"},
  };
  // Each case is its own write-then-read, so a failing case names its key and the value written.
  for (const Case& c : cases) {
    EXPECT_EQ(readReply(c.category, c.key, c.read), writeThenRead(c.category, c.key, c.written))
        << c.key << "=" << c.written;
  }
}

TEST_F(ShellAccess, ArraysTakeWhatIsGivenAndIgnoreTheRest) {
  streamOn();
  // bls is u32[4]. A two-element array sets only the first two entries, and the rest keep their
  // values.
  EXPECT_EQ(readReply("CPD_1_1", "bls", "[1,2,0,0]"), writeThenRead("CPD_1_1", "bls", "[1,2]"));
  // Elements past the field's length are ignored.
  EXPECT_EQ(readReply("CPD_1_1", "bls", "[6,5,4,3]"), writeThenRead("CPD_1_1", "bls", "[6,5,4,3,2,1]"));
  // A scalar given for an array key changes nothing, so the field still holds 6,5,4,3 from the
  // write above.
  EXPECT_EQ(readReply("CPD_1_1", "bls", "[6,5,4,3]"), writeThenRead("CPD_1_1", "bls", "7"));
  // a short row leaves the rest of that row and the later rows alone
  EXPECT_EQ(readReply("DPCC", "pgFac", "[[9,0,0],[0,0,0]]"), writeThenRead("DPCC", "pgFac", "[[9]]"));
  // pgFac is u8[2][3]. An empty first row leaves row 0 as [9,0,0]. Row 1 takes the first three of
  // four values. The third row has no place and is dropped.
  EXPECT_EQ(readReply("DPCC", "pgFac", "[[9,0,0],[1,2,3]]"), writeThenRead("DPCC", "pgFac", "[[],[1,2,3,4],[5]]"));
}

TEST_F(ShellAccess, FloatsReadBackAsWritten) {
  streamOn();
  // Floats are answered in the shortest text that reads back as the same float, so 0.1 is answered
  // as "0.1".
  EXPECT_EQ(readReply("AE_3", "setPoint", "0.1"), writeThenRead("AE_3", "setPoint", "0.1"));
  EXPECT_EQ(0.1f, record<KuDatabaseAutoExposure_3>("AE_3")->setPoint);
  // The largest float, written with double digits, is answered with float digits.
  EXPECT_EQ(readReply("AE_3", "setPoint", "3.4028235e+38"), writeThenRead("AE_3", "setPoint", "3.4028234663852886e38"));
  // what a read of the largest float answers is taken back as that float
  EXPECT_EQ(readReply("AE_3", "setPoint", "3.4028235e+38"), writeThenRead("AE_3", "setPoint", "3.4028235e+38"));
  // 3.4028235e+38 is slightly above the largest float but rounds to it, so it is taken.
  // 3.4028236e38 lies past the rounding point toward infinity and is refused.
  EXPECT_EQ(R"({"category":"AE_3","key":"setPoint","message":["Shell: Out of range"]})",
            ask(R"({"category":"AE_3","key":"setPoint","value":{"current":3.4028236e38}})"));
  // beyond float range, or not a number: refused, the field keeps its value
  EXPECT_EQ(R"({"category":"AE_3","key":"setPoint","message":["Shell: Out of range"]})",
            ask(R"({"category":"AE_3","key":"setPoint","value":{"current":1e39}})"));
  EXPECT_EQ(R"({"category":"AE_3","key":"setPoint","message":["Shell: Out of range"]})",
            ask(R"({"category":"AE_3","key":"setPoint","value":{"current":"high"}})"));
  // None of the three refused writes touched the field, which still holds the largest float.
  EXPECT_EQ(3.4028234663852886e38f, record<KuDatabaseAutoExposure_3>("AE_3")->setPoint);
}

TEST_F(ShellAccess, TextsAreCutToTheFieldAndAlwaysTerminated) {
  KuDatabaseSensor* sensor = record<KuDatabaseSensor>("SS");
  // driverName is t20: 20 bytes, so at most 19 characters before the terminator. The 26 letters
  // are cut to "a" through "s".
  EXPECT_EQ(readReply("SS", "driverName", R"("abcdefghijklmnopqrs")"),
            writeThenRead("SS", "driverName", R"("abcdefghijklmnopqrstuvwxyz")"));
  EXPECT_EQ('\0', sensor->driverName[19]);
  EXPECT_EQ(readReply("SS", "driverName", R"("ab")"), writeThenRead("SS", "driverName", R"("ab")"));
  // A shorter text clears every byte after it, not just the next one.
  for (size_t i = 2; i < sizeof sensor->driverName; ++i) EXPECT_EQ('\0', sensor->driverName[i]);
  // A number given for a text key leaves the text as it was.
  EXPECT_EQ(readReply("SS", "driverName", R"("ab")"), writeThenRead("SS", "driverName", "12"));
  // a cut never splits a character: 19 bytes would end inside the sixth three-byte character
  EXPECT_EQ(readReply("SS", "driverName", "\"ab\u20ac\u20ac\u20ac\u20ac\u20ac\""),
            writeThenRead("SS", "driverName", "\"ab\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\""));
  // query is t10240: 10239 characters fill it exactly, and the two extra q's are cut.
  const std::string query(10239, 'q');
  EXPECT_EQ(readReply("SS", "query", '"' + query + '"'), writeThenRead("SS", "query", '"' + query + "qq\""));
}

TEST_F(ShellAccess, RoiWindowRowsFollowRoiNumber) {
  const std::string row = "[0.0,0.0,0.0,0.0,0.0]";
  // AE_3's roiNumber starts at 0, so its roiWindow reads as an empty array.
  EXPECT_EQ(readReply("AE_3", "roiWindow", "[]"), ask(R"({"category":"AE_3","key":"roiWindow"})"));
  // Both items go in one batch, in order. roiNumber = 2 is applied before roiWindow, so only two
  // of the three rows are taken.
  ask(R"([{"category":"AWB_3","key":"roiNumber","value":{"current":2}},)"
      R"({"category":"AWB_3","key":"roiWindow","value":{"current":[[1,2,3,4,5],[6],[7]]}}])");
  // The short row [6] fills its first element, and the rest of that row reads as zeros.
  EXPECT_EQ(readReply("AWB_3", "roiWindow", "[[1.0,2.0,3.0,4.0,5.0],[6.0,0.0,0.0,0.0,0.0]]"),
            ask(R"({"category":"AWB_3","key":"roiWindow"})"));
  // The third row given was not stored.
  EXPECT_EQ(0.0f, record<KuDatabaseAutoWhiteBalance_3>("AWB_3")->roiWindow[2][0]);
  EXPECT_EQ(readReply("AE_3", "roiNumber", "25"), writeThenRead("AE_3", "roiNumber", "25"));
  const std::string reply = ask(R"({"category":"AE_3","key":"roiWindow"})");
  // Each zero row is 21 characters. 25 rows with 24 commas and two outer brackets give 25 × 22 − 1
  // + 2 = 551 characters more than an empty "current".
  EXPECT_EQ(25u * (row.size() + 1) - 1 + 2, reply.size() - readReply("AE_3", "roiWindow", "").size());
}

TEST_F(ShellAccess, IndexAndRowCountBeyondTheirTablesAreRefused) {
  const char* outOfRange = R"(,"message":["Shell: Out of range"]})";
  struct Case {
    const char* category;
    const char* indexKey;
    const char* tooLarge;
    const char* entryKey;
  } cases[] = {
      {"A2DNR_3", "tableIndex", "20", ":sigma"}, {"A3DNR_1_2", "tableIndex", "20", ":delta"},
      {"ABLS", "tableIndex", "21", ":bls"},      {"ADPCC", "tableIndex", "-1", ":lineMadFac"},
      {"IPT", "pathIndex", "3", ":format"},      {"OPT", "pathIndex", "6", ":bitsIndex"},
      {"SS", "modeIndex", "12", ":fpsMax"},      {"SS", "modeIndex", "65536", ":type"},
      {"AE_3", "roiNumber", "26", "roiWindow"},  {"AWB_3", "roiNumber", "281", "roiWindow"},
  };
  for (const Case& c : cases) {
    const std::string item = std::string(R"({"category":")") + c.category + R"(","key":")";
    // A refused write's reply echoes the category and key, has no value, and carries the message.
    EXPECT_EQ(item + c.indexKey + '"' + outOfRange,
              ask(item + c.indexKey + R"(","value":{"current":)" + c.tooLarge + "}}"))
        << c.category;
  }
  // an index that came from elsewhere is checked at use, for reads and writes
  record<KuDatabaseAuto2DNoiseReduction_3>("A2DNR_3")->tableIndex = 20;
  record<KuDatabaseSensor>("SS")->modeIndex = 12;
  record<KuDatabaseAutoExposure_3>("AE_3")->roiNumber = 26;
  // A read through an out-of-range index answers "value": null along with the message.
  EXPECT_EQ(R"({"category":"A2DNR_3","key":":sigma","value":null)" + std::string(outOfRange),
            ask(R"({"category":"A2DNR_3","key":":sigma"})"));
  // A write through the same index is refused the same way, with no value in the reply.
  EXPECT_EQ(R"({"category":"A2DNR_3","key":":sigma")" + std::string(outOfRange),
            ask(R"({"category":"A2DNR_3","key":":sigma","value":{"current":[1]}})"));
  EXPECT_EQ(R"({"category":"SS","key":":fpsMax","value":null)" + std::string(outOfRange),
            ask(R"({"category":"SS","key":":fpsMax"})"));
  EXPECT_EQ(R"({"category":"AE_3","key":"roiWindow","value":null)" + std::string(outOfRange),
            ask(R"({"category":"AE_3","key":"roiWindow"})"));
}

// Accessors no category uses, called as a handler would.
class ShellAccessDirect : public ShellTest {
 protected:
  // Each test starts from an empty object node. The shell is set to item 1 of a 1-item batch, so
  // accessors behave as the only item of a request.
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(0u, KuJsonValue_create(KuJsonKind_object, &value));
    shell->itemIndex = shell->itemCount = 1;
  }
  // The node belongs to the fixture and is deleted before the shell is torn down.
  void TearDown() override {
    KuJsonValue_delete(&value);
    ShellTest::TearDown();
  }
  // Sets "member" of the value node from JSON text and switches to a write.
  void give(const char* member, const char* json) {
    // The JSON text is wrapped as a one-member object, so the parsed node holds exactly "member".
    const std::string whole = std::string("{\"") + member + "\":" + json + "}";
    KuJsonReader* reader = nullptr;
    ASSERT_EQ(0u, KuJsonReader_open(&reader));
    // The previous node is released before parsing replaces it.
    KuJsonValue_delete(&value);
    ASSERT_EQ(0u, KuJsonReader_parse(reader, whole.c_str(), whole.c_str() + whole.size(), &value));
    KuJsonReader_close(&reader);
    shell->isRead = false;
  }
  // Serializes the current node with the writer. The text is copied out before KuJsonWriter_free
  // releases the buffer.
  std::string text() {
    char* out = nullptr;
    KuJsonWriter* writer = nullptr;
    const KuJsonWriterSettings settings{6, 0, {0, 0}};
    EXPECT_EQ(0u, KuJsonWriter_open(&settings, &writer));
    EXPECT_EQ(0u, KuJsonWriter_stringify(writer, value, &out));
    KuJsonWriter_close(&writer);
    std::string result = out;
    KuJsonWriter_free(&out);
    return result;
  }
  // Gives the accessor a fresh empty object to fill and puts the shell in read mode.
  void reading() {
    KuJsonValue_delete(&value);
    ASSERT_EQ(0u, KuJsonValue_create(KuJsonKind_object, &value));
    shell->isRead = true;
  }
  // Replaced by every give() and reading() call.
  KuJsonValue* value = nullptr;
};

TEST_F(ShellAccessDirect, OptionAsDecimalText) {
  int32_t field = -5;
  reading();
  // The width argument is the field's size in bytes: 4 here for int32_t, and 8 below for int64_t.
  ASSERT_EQ(0u, KuShellAccess_option(shell, nullptr, value, true, &field, 4, nullptr, nullptr));
  EXPECT_EQ(R"({"currentText":"-5"})", text());
  const struct {
    const char* given;
    int32_t stored;
  } cases[] = {{R"("12abc")", 12}, {R"("99999999999999999999")", 12}, {R"("abc")", 12}, {R"("-40")", -40}};
  for (const auto& c : cases) {
    give("currentText", c.given);
    ASSERT_EQ(0u, KuShellAccess_option(shell, nullptr, value, true, &field, 4, nullptr, nullptr));
    EXPECT_EQ(c.stored, field) << c.given;
  }
  int64_t wide = INT64_MIN;
  reading();
  ASSERT_EQ(0u, KuShellAccess_option(shell, nullptr, value, true, &wide, 8, nullptr, nullptr));
  // The most negative 64-bit value prints in full.
  EXPECT_EQ(R"({"currentText":"-9223372036854775808"})", text());
}

TEST_F(ShellAccessDirect, Base64HandsBackTheLengthAndReleasesTheOldBlock) {
  auto* data = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(data, "old", 3);
  size_t length = 3;
  // "aGVsbG8=" decodes to the 5 bytes "hello". The accessor replaces the 3-byte block and updates
  // the length.
  give("current", R"("aGVsbG8=")");
  ASSERT_EQ(0u, KuShellAccess_base64(shell, nullptr, value, &data, &length, nullptr, nullptr));
  EXPECT_EQ(5u, length);
  // Read as a C string, so the decoded block has a terminator after its 5 bytes.
  EXPECT_STREQ("hello", reinterpret_cast<char*>(data));
  give("current", R"("not base64!")");
  // Invalid base64 is refused, and the block and length keep "hello".
  EXPECT_EQ(KuCommonError_outOfRange, KuShellAccess_base64(shell, nullptr, value, &data, &length, nullptr, nullptr));
  EXPECT_EQ(5u, length);
  for (const char* notText : {"7", "null", "[]"}) {  // no text to decode: the block stays as it is
    give("current", notText);
    ASSERT_EQ(0u, KuShellAccess_base64(shell, nullptr, value, &data, &length, nullptr, nullptr)) << notText;
    EXPECT_EQ(5u, length) << notText;
  }
  reading();
  ASSERT_EQ(0u, KuShellAccess_base64(shell, nullptr, value, &data, &length, nullptr, nullptr));
  EXPECT_EQ(R"({"current":"aGVsbG8="})", text());
  // The test owns the block and frees it with std::free, matching the malloc above.
  std::free(data);
  // nothing to answer: "current" stays empty and the after-hook does not run
  uint8_t* none = nullptr;
  size_t zero = 0;
  // Static, because the hook is a lambda with no captures that converts to a plain function
  // pointer, so it cannot capture a local counter.
  static int ran = 0;
  const KuShellHook count = [](KuShell*, void*) -> KuCommonError {
    ++ran;
    return 0;
  };
  reading();
  ASSERT_EQ(0u, KuShellAccess_base64(shell, nullptr, value, &none, &zero, nullptr, count));
  EXPECT_EQ(R"({"current":null})", text());
  EXPECT_EQ(0, ran);
}

TEST_F(ShellAccessDirect, OneHookDeferredForTwoRecordsRunsForEach) {
  // Static, for the same reason as the hook: it must be reachable from a lambda that captures
  // nothing.
  static std::vector<int*> owners;
  owners.clear();
  const KuShellHook push = [](KuShell*, void* owner) -> KuCommonError {
    owners.push_back(static_cast<int*>(owner));
    return 0;
  };
  int first = 0;
  int second = 0;
  shell->isRead = false;
  shell->itemCount = 3;
  shell->itemIndex = 1;
  // Writes in items 1 and 2 of a 3-item batch only defer the hook. It runs once the last item is
  // reached.
  ASSERT_EQ(0u, KuShellAccess_after(shell, &first, push));
  shell->itemIndex = 2;
  ASSERT_EQ(0u, KuShellAccess_after(shell, &second, push));
  shell->itemIndex = 3;
  ASSERT_EQ(0u, KuShellAccess_after(shell, &second, push));
  // The hook ran once per distinct owner, in the order first deferred. The second request for
  // &second added no extra run.
  EXPECT_EQ((std::vector<int*>{&first, &second}), owners);
}

TEST_F(ShellAccessDirect, CurveBoolsDoublesAndCubes) {
  KuShellPoint points[3] = {{1, -2}, {3, 4}, {5, 6}};
  reading();
  ASSERT_EQ(0u, KuShellAccess_curve(shell, nullptr, value, points, 3, nullptr, nullptr));
  EXPECT_EQ(R"({"current":[[1,-2],[3,4],[5,6]]})", text());
  give("current", "[[7,8],[9]]");
  // [7,8] replaces point 0. The one-element [9] sets only points[1].x, so its y stays 4. Point 2
  // is untouched.
  ASSERT_EQ(0u, KuShellAccess_curve(shell, nullptr, value, points, 3, nullptr, nullptr));
  EXPECT_EQ(7, points[0].x);
  EXPECT_EQ(9, points[1].x);
  EXPECT_EQ(4, points[1].y);

  bool flags[3] = {true, false, true};
  // Four flags are given for three places, and the fourth is ignored.
  give("current", "[false,true,false,true]");
  ASSERT_EQ(0u, KuShellAccess_bools(shell, nullptr, value, flags, 3, nullptr, nullptr));
  reading();
  ASSERT_EQ(0u, KuShellAccess_bools(shell, nullptr, value, flags, 3, nullptr, nullptr));
  EXPECT_EQ(R"({"current":[false,true,false]})", text());

  double doubles[2] = {0.1, 2.5};
  // The shell is still in read mode from above, so this answers the doubles in shortest form.
  ASSERT_EQ(0u, KuShellAccess_doubles(shell, nullptr, value, doubles, 2, nullptr, nullptr));
  EXPECT_EQ(R"({"current":[0.1,2.5]})", text());

  float cube[2][2][2] = {};
  // In the first block, row [3] fills one element and leaves a zero. The second block takes [5,6],
  // drops the 7, and leaves its second row zero.
  give("current", "[[[1,2],[3]],[[5,6,7]]]");
  ASSERT_EQ(0u, KuShellAccess_floats33(shell, nullptr, value, &cube[0][0][0], 2, 2, 2, nullptr, nullptr));
  reading();
  ASSERT_EQ(0u, KuShellAccess_floats33(shell, nullptr, value, &cube[0][0][0], 2, 2, 2, nullptr, nullptr));
  EXPECT_EQ(R"({"current":[[[1.0,2.0],[3.0,0.0]],[[5.0,6.0],[0.0,0.0]]]})", text());
}

TEST_F(ShellAccessDirect, FilesAsDataUrls) {
  // Allocated with calloc and each data made with strdup, because the write below frees and
  // replaces the array and its blocks.
  KuCommonBuffer* buffers = static_cast<KuCommonBuffer*>(std::calloc(2, sizeof(KuCommonBuffer)));
  uint64_t count = 2;
  // The last field is the owned flag that the write below sets on the blocks it decodes.
  buffers[0] = {reinterpret_cast<uint8_t*>(strdup("{}")), 2, 0, 1};
  buffers[1] = {reinterpret_cast<uint8_t*>(strdup("[1]")), 3, 0, 1};
  reading();
  ASSERT_EQ(0u, KuShellAccess_files(shell, nullptr, value, &count, &buffers, "text/json", nullptr, nullptr));
  // "{}" encodes to e30= and "[1]" to WzFd.
  EXPECT_EQ(R"({"current":["data:text/json;base64,e30=","data:text/json;base64,WzFd"]})", text());
  // a long media type keeps at most 38 characters of prefix
  ASSERT_EQ(0u, KuShellAccess_files(shell, nullptr, value, &count, &buffers, "application/very-long-media-type-name-x",
                                    nullptr, nullptr));
  EXPECT_EQ(
      R"({"current":["data:application/very-long-media-type-e30=","data:application/very-long-media-type-WzFd"]})",
      text());
  // The write takes a full data URL, bare base64 ("YWJj") and an empty text (length 0). The count
  // grows from 2 to 3.
  give("current", R"(["data:text/plain;base64,YWI=","YWJj",""])");
  ASSERT_EQ(0u, KuShellAccess_files(shell, nullptr, value, &count, &buffers, "text/json", nullptr, nullptr));
  ASSERT_EQ(3u, count);
  EXPECT_STREQ("ab", reinterpret_cast<char*>(buffers[0].data));
  EXPECT_STREQ("abc", reinterpret_cast<char*>(buffers[1].data));
  EXPECT_EQ(0u, buffers[2].length);
  EXPECT_EQ(1, buffers[1].owned);
  give("current", R"(["data:,@@@"])");
  // A payload that is not base64 is refused. The whole array is released, leaving count 0 and a
  // null pointer, so the test has nothing left to free.
  EXPECT_EQ(KuCommonError_outOfRange,
            KuShellAccess_files(shell, nullptr, value, &count, &buffers, "text/json", nullptr, nullptr));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, buffers);
}

}  // namespace
