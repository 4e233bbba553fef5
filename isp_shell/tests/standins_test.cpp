// The stand-in libraries where the shell relies on their exact behaviour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "quoin/ku_shell.h"

namespace {

// The cases cover 0, 1 and 2 padding characters. Each one is encoded, then the encoded text is
// decoded again.
TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  const struct {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    size_t length = 0;
    char* text = KuCommonBase64_encode(c.plain, std::strlen(c.plain), &length);
    EXPECT_STREQ(c.text, text);
    EXPECT_EQ(std::strlen(c.text), length);
    // The same length variable carries the encoded length in and the decoded length out.
    uint8_t* plain = KuCommonBase64_decode(text, length, &length);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(std::strlen(c.plain), length);
    EXPECT_STREQ(c.plain, reinterpret_cast<char*>(plain));  // zero byte after the data
    std::free(text);
    std::free(plain);
  }
  // Decoding accepts missing padding, so "Zm8" gives "fo" just as "Zm8=" does. A lone character, a
  // character outside the alphabet, a blank and padding inside the text are each refused with
  // nullptr.
  size_t length = 0;
  uint8_t* unpadded = KuCommonBase64_decode("Zm8", 3, &length);
  EXPECT_STREQ("fo", reinterpret_cast<char*>(unpadded));
  std::free(unpadded);
  for (const char* bad : {"Z", "Zm9v!", "Zm 9v", "Zm=v"})
    EXPECT_EQ(nullptr, KuCommonBase64_decode(bad, std::strlen(bad), &length)) << bad;
}

// The bytes are read little-endian as the element at the given index with the given byte width.
// Width 1 at index 0 reads 0xFE, which is -2 signed and 254 unsigned. Width 2 at index 1 reads
// 0x0080, which is 128 even when signed. Width 2 at index 0 reads 0xFFFE, which is -2.
TEST(Convert, WidensAndCutsIntegers) {
  const uint8_t bytes[8] = {0xFE, 0xFF, 0x80, 0x00, 0x01, 0x02, 0x03, 0x84};
  EXPECT_EQ(-2, KuCommonConvert_integer2Binary_(true, bytes, 1, 0));
  EXPECT_EQ(254, KuCommonConvert_integer2Binary_(false, bytes, 1, 0));
  EXPECT_EQ(128, KuCommonConvert_integer2Binary_(true, bytes, 2, 1));
  EXPECT_EQ(-2, KuCommonConvert_integer2Binary_(true, bytes, 2, 0));
  EXPECT_EQ(static_cast<int64_t>(0x840302010080FFFEull), KuCommonConvert_integer2Binary_(false, bytes, 8, 0));
  // The writer cuts the value to the field width: 0x12345 stored as a 2-byte element at index 1
  // keeps 0x2345. A width of 3 is refused.
  uint16_t field[2] = {};
  EXPECT_EQ(0u, KuCommonConvert_integer2Binary(field, 2, 1, 0x12345));
  EXPECT_EQ(0x2345, field[1]);
  EXPECT_EQ(KuCommonError_invalidArgument, KuCommonConvert_integer2Binary(field, 3, 0, 1));
}

// The seed is fixed, so the same 20000 bit patterns are checked on every run. Non-finite floats
// are skipped. Each widened double must convert back to the identical float.
TEST(Json, FloatsAreWrittenShortestAndReadBackTheSame) {
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    uint32_t raw = bits(random);
    float value = 0;
    std::memcpy(&value, &raw, 4);
    if (!std::isfinite(value)) continue;
    EXPECT_EQ(value, static_cast<float>(KuJsonUtility_floatToDouble(value))) << raw;
  }
  // 0.1f widens to exactly 0.1 rather than to the float's exact binary value, which shows that the
  // shortest decimal form is what gets converted.
  EXPECT_EQ(0.1, KuJsonUtility_floatToDouble(0.1f));
}

// The newline becomes a space, 50 characters are kept and "..." is appended, giving 53 characters.
TEST(Json, ShortensForDisplay) {
  const std::string text = std::string("ab\ncd") + std::string(60, 'x');
  char buffer[80];
  ASSERT_EQ(0u, KuJsonUtility_shortenForDisplay(text.data(), text.data() + text.size(), 50, buffer, sizeof buffer));
  EXPECT_EQ("ab cd" + std::string(45, 'x') + "...", std::string(buffer));
  // With an 8-byte buffer the kept text shrinks so that it, "...", and the terminator fit: "ab
  // c..." is 7 characters plus the zero byte.
  char tiny[8];
  ASSERT_EQ(0u, KuJsonUtility_shortenForDisplay(text.data(), text.data() + text.size(), 50, tiny, sizeof tiny));
  EXPECT_EQ("ab c...", std::string(tiny));
}

// Each test gets a freshly opened database, and it is closed afterwards.
class Database : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, KuDatabase_open(&database)); }
  void TearDown() override { KuDatabase_close(&database); }
  // Serializes the whole database, copies the bytes out and clears the buffer.
  std::string text() {
    KuCommonBuffer buffer{};
    EXPECT_EQ(0u, KuDatabase_serialize(database, &buffer));
    std::string out(reinterpret_cast<char*>(buffer.data), buffer.length);
    KuCommonBuffer_clear(&buffer);
    return out;
  }
  template <typename Record>
  Record* record(const char* category) {
    void* found = nullptr;
    EXPECT_EQ(0u, KuDatabase_query(database, category, &found));
    return static_cast<Record*>(found);
  }
  KuDatabase* database = nullptr;
};

// The values sit at edges: the float maximum, the smallest denormal, a negative 16-bit offset,
// UINT64_MAX, a string and a deep nested array element.
TEST_F(Database, SaveResetLoadRestoresTheSameText) {
  auto* ae = record<KuDatabaseAutoExposure_3>("AE_3");
  ae->setPoint = 0.1f;
  ae->roiWindow[24][4] = -3.25f;
  ae->dampOver = 3.4028234663852886e38f;  // saved as 3.4028235e+38, a double beyond it
  ae->dampUnder = 1e-45f;
  record<KuDatabaseDeMosaic_1_1>("DMSC_1_1")->centerHOffs = -300;
  record<KuDatabaseInput>("IPT")->paths[2].bufferLength = UINT64_MAX;
  std::strcpy(record<KuDatabaseSensor>("SS")->query, "mode list");
  record<KuDatabaseAutoDefectPixelClusterCorrection>("ADPCC")->table[19].lineMadFac[19][1][2] = 200;
  const std::string saved = text();
  // A reset brings setPoint back to 50. Parsing the saved text must then reproduce it byte for
  // byte.
  ASSERT_EQ(0u, KuDatabase_reset(database));
  EXPECT_NE(saved, text());
  EXPECT_EQ(50.0f, ae->setPoint);
  ASSERT_EQ(0u, KuDatabase_parse(database, saved.c_str()));
  EXPECT_EQ(saved, text());
  EXPECT_EQ(0.1f, ae->setPoint);
}

TEST_F(Database, LoadIgnoresUnknownKeysAndRefusesBadValuesWhole) {
  // Unknown keys inside a category and unknown categories are both ignored.
  EXPECT_EQ(0u, KuDatabase_parse(database, R"({"AE_3":{"setPoint":20,"future":1},"NEW":{}})"));
  EXPECT_EQ(20.0f, record<KuDatabaseAutoExposure_3>("AE_3")->setPoint);
  const std::string before = text();
  // The first case holds a valid setPoint of 30 next to a bad EE value. The unchanged text at the
  // end proves that any single bad value rejects the whole document.
  const char* refused[] = {
      R"({"AE_3":{"setPoint":30},"EE":{"srcStrength":256}})",  // beyond uint8
      R"({"DMSC_1_1":{"centerHOffs":-32769}})",
      R"({"WB":{"gain":[1,2,3]}})",                        // wrong length
      R"({"GC":{"isStandard":1}})",                        // not a boolean
      R"({"SS":{"driverName":"abcdefghijklmnopqrstu"}})",  // no room for the terminator
      R"({"AE_3":{"setPoint":1e39}})", R"({"IPT":{"paths":[{},{},{},{}]}})",
      R"({"AE_3":{"setPoint":null}})",  // what a non-finite value was once exported as
      // indexes the shell refuses to write: loaded, every indexed key would answer 6
      R"({"A2DNR_3":{"tableIndex":25}})", R"({"ADPCC":{"tableIndex":20}})", R"({"AE_3":{"roiNumber":200}})",
      R"({"AWB_3":{"roiNumber":26}})", R"({"IPT":{"pathIndex":9}})", R"({"OPT":{"pathIndex":6}})",
      R"({"SS":{"modeIndex":12}})", "{\"AE_3\":", "", "[1]",
      "{\"AE_3\":{\"setPoint\":1e999}}",  // no JSON object at all
  };
  for (const char* text : refused)
    EXPECT_EQ(KuCommonError_wrongConfiguration, KuDatabase_parse(database, text)) << text;
  EXPECT_EQ(before, text());
  // the largest index of each table is taken
  EXPECT_EQ(
      0u, KuDatabase_parse(database, R"({"A2DNR_3":{"tableIndex":19},"AE_3":{"roiNumber":25},"OPT":{"pathIndex":5}})"));
}

// importCount tells parse2 how many buffers to read. The matrix and the offset may come from
// separate files that use # comments, blank lines, commas and CRLF endings.
TEST_F(Database, ColourCorrectionTextImport) {
  auto* ccm = record<KuDatabaseColorCorrectionMatrix>("CCM");
  const char* files[] = {"# measured\nccMatrix 1.5 0 0, 0 1 0, 0 0 1\n\n", "ccOffset -1 2 3\r\n"};
  KuCommonBuffer buffers[2] = {};
  for (int i = 0; i < 2; ++i)
    buffers[i] = {reinterpret_cast<uint8_t*>(const_cast<char*>(files[i])), std::strlen(files[i]), 0, 0};
  ccm->importCount = 2;
  ASSERT_EQ(0u, KuDatabaseColorCorrectionMatrix_parse2(buffers, ccm));
  EXPECT_EQ(1.5f, ccm->ccMatrix[0]);
  EXPECT_EQ(-1.0f, ccm->ccOffset[0]);
  // The bad inputs are wrong counts, an unknown key, an empty file, a non-number, NaN, infinities
  // and a value beyond float range.
  const char* bad[] = {
      "ccMatrix 1 2 3\n",   "ccOffset 1 2 3 4\n", "gain 1\n",           "",
      "ccOffset 1 2 x\n",   "ccOffset nan 0 0\n", "ccOffset 0 inf 0\n", "ccMatrix 1 0 0 0 1 0 0 0 -infinity\n",
      "ccOffset 1e39 0 0\n"};
  for (const char* text : bad) {
    KuCommonBuffer one{reinterpret_cast<uint8_t*>(const_cast<char*>(text)), std::strlen(text), 0, 0};
    ccm->importCount = 1;
    EXPECT_EQ(KuCommonError_wrongConfiguration, KuDatabaseColorCorrectionMatrix_parse2(&one, ccm)) << text;
  }
  // The first failed import would have changed ccMatrix[0] if it had written anything, so a failed
  // import leaves the record as it was.
  EXPECT_EQ(1.5f, ccm->ccMatrix[0]);
  ccm->importCount = 0;
}

TEST(Driver, SwitchesAndRegisters) {
  KuDatabase* database = nullptr;
  KuDriver* driver = nullptr;
  ASSERT_EQ(0u, KuDatabase_open(&database));
  ASSERT_EQ(0u, KuDriver_open(database, &driver));
  // Processing and streaming are refused before init, and statistics are refused until streaming
  // starts.
  EXPECT_EQ(KuCommonError_wrongState, KuDriverWhiteBalance_process(driver));
  EXPECT_EQ(KuCommonError_wrongState, KuDriver_stream(driver, true));
  ASSERT_EQ(0u, KuDriver_init(driver));
  EXPECT_EQ(0u, KuDriverWhiteBalance_process(driver));
  EXPECT_EQ(KuCommonError_wrongState, KuDriverWhiteBalance_statistics(driver));
  ASSERT_EQ(0u, KuDriver_stream(driver, true));
  EXPECT_EQ(0u, KuDriverWhiteBalance_statistics(driver));
  void* found = nullptr;
  ASSERT_EQ(0u, KuDatabase_query(database, "RGT", &found));
  auto* reg = static_cast<KuDatabaseRegister*>(found);
  // Direction 0 writes and 1 reads. Addresses and values are hexadecimal with or without 0x, so
  // "10" reads the same register as "0x10".
  const struct {
    const char* address;
    uint32_t type;
    uint8_t direction;
    const char* value;
    KuCommonError result;
    const char* after;
  } steps[] = {
      {"0x10", 32, 0, "DEADBEEF", 0, "DEADBEEF"},
      {"10", 0, 1, "", 0, "DEADBEEF"},
      {"0x12", 16, 1, "", 0, "DEAD"},
      {"0x11", 8, 0, "0x7f", 0, "0x7f"},
      {"0x10", 32, 1, "", 0, "DEAD7FEF"},
      {"0x11", 16, 1, "", KuCommonError_outOfRange, ""},
      {"0x4000", 32, 1, "", KuCommonError_outOfRange, ""},
      {"0x10", 12, 1, "", KuCommonError_wrongConfiguration, ""},
      {"0x10", 8, 0, "100", KuCommonError_outOfRange, "100"},
      {"zz", 32, 1, "", KuCommonError_outOfRange, ""},
  };
  for (const auto& s : steps) {
    std::strcpy(reg->address, s.address);
    reg->type = s.type;
    reg->direction = s.direction;
    std::strcpy(reg->value, s.value);
    EXPECT_EQ(s.result, KuDriverRegister_process(driver)) << s.address;
    EXPECT_STREQ(s.after, reg->value) << s.address;
  }
  ASSERT_EQ(0u, KuDriver_deinit(driver));
  EXPECT_FALSE(KuDriver_isStreaming(driver));
  KuDriver_close(&driver);
  KuDatabase_close(&database);
}

}  // namespace
