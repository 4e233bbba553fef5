// Every key of every category, read and written once through the shell: the
// JSON shape, the value at the field's width and sign, and which driver call
// ran. Keys with special hooks or limits are marked * and tested on their own.
#include <charconv>
#include <cstring>
#include <sstream>

#include "key_census.h"
#include "shell_fixture.h"

namespace {

std::string floatText(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string out(text, end);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// What is written for element i and what must be read back: beyond the width
// for integers (so the cut and the sign show), quarters for floats.
std::pair<std::string, std::string> element(const std::string& type, uint64_t i) {
  if (type == "bool") return {i % 2 ? "false" : "true", i % 2 ? "false" : "true"};
  if (type == "f32") return {floatText((i + 1) * 0.25), floatText((i + 1) * 0.25)};
  if (type == "u8") return {std::to_string(257 + i), std::to_string((257 + i) & 0xFF)};
  if (type == "u16") return {std::to_string(65537 + i), std::to_string((65537 + i) & 0xFFFF)};
  if (type == "u32") return {std::to_string(4294967297ull + i), std::to_string(1 + i)};
  if (type == "u64")
    return {std::to_string(UINT64_MAX - i), std::to_string(-1 - static_cast<int64_t>(i))};  // read as signed 64 bits
  if (type == "i16") return {std::to_string(32768 + i), std::to_string(-32768 + static_cast<int64_t>(i))};
  if (type == "i32")
    return {std::to_string(2147483648ull + i), std::to_string(-2147483648ll + static_cast<int64_t>(i))};
  return {"\"abc\"", "\"abc\""};  // texts
}

void shape(const KeySpec& key, size_t level, uint64_t& index, std::string& written, std::string& read) {
  if (level == key.dims.size()) {
    const auto [w, r] = element(key.type, index++);
    written += w;
    read += r;
    return;
  }
  written += '[';
  read += '[';
  for (uint64_t i = 0; i < key.dims[level]; ++i) {
    if (i) {
      written += ',';
      read += ',';
    }
    shape(key, level + 1, index, written, read);
  }
  written += ']';
  read += ']';
}

class ShellCategories : public ShellTest {
 protected:
  std::string expectedCalls(KuDriverCall call, bool ran) { return ran && call != kNone ? KuDriverCall_name(call) : ""; }
};

TEST_F(ShellCategories, EveryKeyReadsAndWritesAtItsWidth) {
  streamOn();
  size_t tested = 0;
  for (const Block& block : kBlocks) {
    for (const KeySpec& key : parseKeys(block.keys)) {
      if (key.hooks == "*") continue;
      SCOPED_TRACE(std::string(block.category) + "/" + key.name);
      std::string written, read;
      uint64_t index = 0;
      shape(key, 0, index, written, read);
      const std::string item = std::string(R"({"category":")") + block.category + R"(","key":")" + key.name + '"';
      KuDriver_resetCounters(driver);
      EXPECT_EQ(item + "}", ask(item + R"(,"value":{"current":)" + written + "}}"));
      EXPECT_EQ(expectedCalls(block.push, key.hooks.find('p') != std::string::npos), journal());
      KuDriver_resetCounters(driver);
      EXPECT_EQ(item + R"(,"value":{"current":)" + read + "}}", ask(item + "}"));
      EXPECT_EQ(expectedCalls(block.refresh, key.hooks.find('r') != std::string::npos), journal());
      ++tested;
    }
  }
  EXPECT_GT(tested, 200u);

  // every field written above survives save -> reset -> load
  KuCommonBuffer saved{};
  ASSERT_EQ(0u, KuDatabase_serialize(database, &saved));
  ASSERT_EQ(0u, KuDatabase_reset(database));
  KuCommonBuffer defaults{};
  ASSERT_EQ(0u, KuDatabase_serialize(database, &defaults));
  EXPECT_STRNE(reinterpret_cast<char*>(saved.data), reinterpret_cast<char*>(defaults.data));
  ASSERT_EQ(0u, KuDatabase_parse(database, reinterpret_cast<char*>(saved.data)));
  KuCommonBuffer loaded{};
  ASSERT_EQ(0u, KuDatabase_serialize(database, &loaded));
  EXPECT_STREQ(reinterpret_cast<char*>(saved.data), reinterpret_cast<char*>(loaded.data));
  for (KuCommonBuffer* buffer : {&saved, &defaults, &loaded}) KuCommonBuffer_clear(buffer);
}

// The keys left out above: an index or row count at the last value its table
// allows is stored and pushed like any key of its block.
TEST_F(ShellCategories, IndexAndRowCountKeysAtTheirLimits) {
  streamOn();
  const struct {
    const char* category;
    const char* key;
    const char* current;
    const char* pushed;
  } cases[] = {
      {"A2DNR_3", "tableIndex", "19", "2DNoiseReduction_3_process"},
      {"A3DNR_1_2", "tableIndex", "19", "3DNoiseReduction_1_2_process"},
      {"ABLS", "tableIndex", "19", "BlackLevelSubtraction_process"},
      {"ADPCC", "tableIndex", "19", "DefectPixelClusterCorrection_process"},
      {"AE_3", "roiNumber", "25", "ExposureControl_2_process"},
      {"AWB_3", "roiNumber", "25", "WhiteBalance_process"},
      {"IPT", "pathIndex", "2", ""},
      {"OPT", "pathIndex", "5", "Output_process"},
      {"SS", "modeIndex", "11", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.category) + "/" + c.key);
    const std::string item = std::string(R"({"category":")") + c.category + R"(","key":")" + c.key + '"';
    KuDriver_resetCounters(driver);
    EXPECT_EQ(item + "}", ask(item + R"(,"value":{"current":)" + c.current + "}}"));
    EXPECT_EQ(c.pushed, journal());
    KuDriver_resetCounters(driver);
    EXPECT_EQ(item + R"(,"value":{"current":)" + c.current + "}}", ask(item + "}"));
    EXPECT_EQ("", journal());
  }
  // roiWindow moves roiNumber rows and pushes its block; a read does not refresh
  const char* row = "[0.5,1.5,2.5,3.5,4.5]";
  for (const auto& [category, pushed] :
       {std::pair{"AE_3", "ExposureControl_2_process"}, {"AWB_3", "WhiteBalance_process"}}) {
    SCOPED_TRACE(category);
    const std::string item = std::string(R"({"category":")") + category + R"(","key":"roiWindow")";
    ask(std::string(R"({"category":")") + category + R"(","key":"roiNumber","value":{"current":1}})");
    KuDriver_resetCounters(driver);
    EXPECT_EQ(item + "}", ask(item + R"(,"value":{"current":[)" + row + "," + row + "]}}"));
    EXPECT_EQ(pushed, journal());
    KuDriver_resetCounters(driver);
    EXPECT_EQ(item + R"(,"value":{"current":[)" + row + "]}}", ask(item + "}"));
    EXPECT_EQ("", journal());
  }
}

TEST_F(ShellCategories, UnknownKeysAreNeverRegisteredButRegistersStaySilent) {
  for (const Block& block : kBlocks) {
    const std::string item = std::string(R"({"category":")") + block.category + R"(","key":"zz")";
    const std::string message =
        std::string(R"(,"message":["Shell: )") + block.category + R"(/zz is never registered"]})";
    EXPECT_EQ(item + (std::strcmp(block.category, "RGT") == 0 ? "}" : message),
              ask(item + R"(,"value":{"current":1}})"));
  }
  EXPECT_EQ(std::vector<std::string>{}, failureLines());  // an unknown key is no failure to trace
}

}  // namespace
