// Keys with their own hooks or limits: stream, raw and inject switches,
// indexed entries, refresh-only measurements, settings export and import,
// colour-correction import and registers.
#include <cstdlib>
#include <cstring>

#include "quoin/ku_shell_handlers.h"
#include "shell_fixture.h"

namespace {

// Adds request builders and helpers that turn the database and payloads into comparable text.
class ShellServices : public ShellTest {
 protected:
  // Builds a single write item; current is pasted in as raw JSON, so callers quote texts
  // themselves.
  std::string write(const std::string& category, const std::string& key, const std::string& current) {
    return ask(R"({"category":")" + category + R"(","key":")" + key + R"(","value":{"current":)" + current + "}}");
  }
  std::string read(const std::string& category, const std::string& key) {
    return ask(R"({"category":")" + category + R"(","key":")" + key + R"("})");
  }
  // Serialises the database, copies exactly length bytes, and clears the buffer so the test keeps
  // only the copy.
  std::string databaseText() {
    KuCommonBuffer buffer{};
    EXPECT_EQ(0u, KuDatabase_serialize(database, &buffer));
    std::string text(reinterpret_cast<char*>(buffer.data), buffer.length);
    KuCommonBuffer_clear(&buffer);
    return text;
  }
  // The payload is base64-encoded into a data URL of the given media type; the encoded text is
  // freed once copied.
  static std::string dataUrl(const std::string& media, const std::string& payload) {
    char* encoded = KuCommonBase64_encode(payload.data(), payload.size(), nullptr);
    std::string url = "data:" + media + ";base64," + encoded;
    std::free(encoded);
    return url;
  }
};

TEST_F(ShellServices, StreamSwitchInitialisesAndDeinitialises) {
  EXPECT_EQ(R"({"category":"IPT","key":"isStream"})", write("IPT", "isStream", "true"));
  // Turning the stream on initialises the driver first, then starts streaming.
  EXPECT_EQ("init stream(1)", journal());
  KuDriver_resetCounters(driver);
  EXPECT_EQ(R"({"category":"IPT","key":"isStream","value":{"current":true}})", read("IPT", "isStream"));
  EXPECT_EQ("", journal());
  EXPECT_EQ(R"({"category":"IPT","key":"isStream"})", write("IPT", "isStream", "false"));
  // Turning it off reverses the order: the stream stops, then the driver is deinitialised.
  EXPECT_EQ("stream(0) deinit", journal());
  EXPECT_FALSE(KuDriver_isInitialized(driver));
  // A forced init failure checks that streaming is not attempted after a failed init.
  KuDriver_forceResult(driver, KuDriverCall_init, KuCommonError_wrongState);
  KuDriver_resetCounters(driver);
  EXPECT_EQ(R"({"category":"IPT","key":"isStream","message":["Shell: Driver is not initialized"]})",
            write("IPT", "isStream", "true"));
  // Only init was tried; no stream call follows it.
  EXPECT_EQ("init", journal());
  EXPECT_FALSE(KuDriver_isStreaming(driver));
}

TEST_F(ShellServices, RawAndInjectSwitches) {
  streamOn();
  const struct {
    const char* key;
    const char* value;
    const char* calls;
  } cases[] = {{"isRaw", "true", "raw(1)"}, {"isInject", "true", "inject(1)"}, {"isInject", "false", "inject(0)"},
               {"isRawHdr", "true", ""},    {"isInjectLive", "true", ""},      {"isInjectMeta", "true", ""}};
  for (const auto& c : cases) {
    KuDriver_resetCounters(driver);
    EXPECT_EQ(std::string(R"({"category":"IPT","key":")") + c.key + "\"}", write("IPT", c.key, c.value));
    EXPECT_EQ(c.calls, journal()) << c.key;
  }
  EXPECT_TRUE(KuDriver_isRaw(driver));
  // Raw stays on, and inject is off after being set true and then false.
  EXPECT_FALSE(KuDriver_isInject(driver));
}

TEST_F(ShellServices, IndexedEntriesFollowTheirIndex) {
  streamOn();
  // Entry 11 is set directly, so a read through modeIndex shows 60 only if the index selects that
  // entry.
  record<KuDatabaseSensor>("SS")->modes[11].fpsMax = 60;
  EXPECT_EQ(R"({"category":"SS","key":"modeIndex"})", write("SS", "modeIndex", "11"));
  // A ":"-prefixed key reads the entry selected by the block's index key.
  EXPECT_EQ(R"({"category":"SS","key":":fpsMax","value":{"current":60}})", read("SS", ":fpsMax"));
  // The index and the entry written in one batch address paths[2].
  ask(R"([{"category":"IPT","key":"pathIndex","value":{"current":2}},{"category":"IPT","key":":format","value":{"current":9}}])");
  EXPECT_EQ(9, record<KuDatabaseInput>("IPT")->paths[2].format);
  ask(R"([{"category":"OPT","key":"pathIndex","value":{"current":5}},{"category":"OPT","key":":bitsIndex","value":{"current":3}}])");
  EXPECT_EQ(3, record<KuDatabaseOutput>("OPT")->paths[5].bitsIndex);
  // Entry 0 is untouched, so only the indexed path took the write.
  EXPECT_EQ(0, record<KuDatabaseOutput>("OPT")->paths[0].bitsIndex);
  KuDriver_resetCounters(driver);
  // The nested value has ragged rows: [[1,2,3],[4,5,6]] and then [[7]].
  ask(R"([{"category":"ADPCC","key":"tableIndex","value":{"current":19}},)"
      R"({"category":"ADPCC","key":":lineMadFac","value":{"current":[[[1,2,3],[4,5,6]],[[7]]]}}])");
  // Both items are in one category, so one push.
  EXPECT_EQ("DefectPixelClusterCorrection_process", journal());
  const auto& entry = record<KuDatabaseAutoDefectPixelClusterCorrection>("ADPCC")->table[19];
  EXPECT_EQ(6, entry.lineMadFac[0][1][2]);
  EXPECT_EQ(7, entry.lineMadFac[1][0][0]);
  // The position past the short [7] row reads 0.
  EXPECT_EQ(0, entry.lineMadFac[1][0][1]);
}

TEST_F(ShellServices, RefreshOnlyMeasurements) {
  const std::string streaming = R"(,"message":["Shell: Streaming needed, or data will come from cache not hardware"]})";
  record<KuDatabaseAutoFocusMeasurement>("AFM")->luminanceA = 11;
  // Without streaming, the read answers the stored 11 together with the streaming message.
  EXPECT_EQ(R"({"category":"AFM","key":"luminanceA","value":{"current":11})" + streaming, read("AFM", "luminanceA"));
  streamOn();
  // luminanceB read alone runs no call and answers the stored 0.
  EXPECT_EQ(R"({"category":"AFM","key":"luminanceB","value":{"current":0}})", read("AFM", "luminanceB"));
  EXPECT_EQ("", journal());
  // Read together, luminanceA's refresh runs first, and luminanceB then answers the value that
  // refresh left.
  EXPECT_EQ(R"([{"category":"AFM","key":"luminanceA","value":{"current":1001}},)"
            R"({"category":"AFM","key":"luminanceB","value":{"current":2001}}])",
            ask(R"([{"category":"AFM","key":"luminanceA"},{"category":"AFM","key":"luminanceB"}])"));
  EXPECT_EQ(R"({"category":"AWB_3","key":"awbTemWeight","value":{"current":[0.125,0.25,0.375,0.5,0.625,0.75,0.875]}})",
            read("AWB_3", "awbTemWeight"));
  record<KuDatabaseExposureControl_2>("EC_2")->gainAnalog[0] = 2.0f;
  // totalGain answers 2.0 once gainAnalog[0] is set to 2.0.
  EXPECT_EQ(R"({"category":"EC_2","key":"totalGain","value":{"current":2.0}})", read("EC_2", "totalGain"));
  KuDriver_resetCounters(driver);
  EXPECT_EQ(R"({"category":"EC_2","key":"totalGain"})", write("EC_2", "totalGain", "5"));
  // A write to totalGain is accepted but runs no driver call.
  EXPECT_EQ("", journal());
}

TEST_F(ShellServices, ExposureStatistics) {
  streamOn();
  const std::string reply = read("AES_2", "statistics");
  // The prefix is checked first so a failure prints the whole reply.
  EXPECT_EQ(0u, reply.find(R"({"category":"AES_2","key":"statistics","value":{"current":{"mean":[1)")) << reply;
  EXPECT_NE(std::string::npos, reply.find(R"(],"histogram":[10)"));
  const auto* aes = record<KuDatabaseAutoExposureStatistics_2>("AES_2");
  std::string mean, histogram;
  // The expected lists are built from the record after the read, so they match whatever the
  // refresh stored.
  for (uint32_t v : aes->mean) mean += (mean.empty() ? "" : ",") + std::to_string(v);
  for (uint32_t v : aes->histogram) histogram += (histogram.empty() ? "" : ",") + std::to_string(v);
  EXPECT_EQ(R"({"category":"AES_2","key":"statistics","value":{"current":{"mean":[)" + mean + R"(],"histogram":[)" +
                histogram + "]}}}",
            reply);
  EXPECT_EQ("ExposureControl_2_statistics", journal());
  KuDriver_resetCounters(driver);
  // A write to statistics is accepted and ignored, with no driver call.
  EXPECT_EQ(R"({"category":"AES_2","key":"statistics"})", write("AES_2", "statistics", "{}"));
  EXPECT_EQ("", journal());
}

TEST_F(ShellServices, IspReadRefreshesOncePerCall) {
  streamOn();
  EXPECT_EQ(
      R"([{"category":"ISP","key":"hwId","value":{"current":32768}},{"category":"ISP","key":"isEnable","value":{"current":true}}])",
      ask(R"([{"category":"ISP","key":"hwId"},{"category":"ISP","key":"isEnable"}])"));
  // Two ISP reads in one call share a single Isp_process.
  EXPECT_EQ("Isp_process", journal());
}

TEST_F(ShellServices, SettingsExportLeavesNoBuffersAndImportRestoresTheDatabase) {
  streamOn();
  // Changing two values makes the export differ from the defaults.
  write("AE_3", "setPoint", "0.1");
  write("SS", "driverName", R"("imx-test")");
  const std::string saved = databaseText();
  const std::string reply = read("ST", "setting");
  // The reply is one data URL of type text/json whose payload is exactly the serialised database.
  const std::string expected =
      R"({"category":"ST","key":"setting","value":{"current":[")" + dataUrl("text/json", saved) + R"("]}})";
  EXPECT_EQ(expected, reply);
  const auto* setting = record<KuDatabaseSetting>("ST");
  EXPECT_EQ(0u, setting->settingCount);
  // Exporting leaves no file buffers held in the ST record.
  EXPECT_EQ(nullptr, setting->settings);

  EXPECT_EQ(R"({"category":"ST","key":"isReset"})", write("ST", "isReset", "true"));
  // isReset reads back false after it is written true.
  EXPECT_EQ(R"({"category":"ST","key":"isReset","value":{"current":false}})", read("ST", "isReset"));
  // The reset brings setPoint back to 50.
  EXPECT_EQ(50.0f, record<KuDatabaseAutoExposure_3>("AE_3")->setPoint);
  EXPECT_NE(saved, databaseText());

  // The URL is taken between "data:" and the last quote of the reply.
  const std::string url = reply.substr(reply.find("data:"), reply.rfind('"') - reply.find("data:"));
  EXPECT_EQ(R"({"category":"ST","key":"setting"})", write("ST", "setting", "[\"" + url + "\"]"));
  // Importing the exported file restores the database text exactly and keeps no buffers.
  EXPECT_EQ(saved, databaseText());
  EXPECT_EQ(nullptr, setting->settings);
}

TEST_F(ShellServices, SettingsFilesLoadInOrder) {
  // A bare base64 text with no "data:" prefix; 24 is the byte length of the JSON.
  char* bare = KuCommonBase64_encode(R"({"AE_3":{"tolerance":3}})", 24, nullptr);
  write("ST", "setting",
        "[\"" + dataUrl("text/json", R"({"AE_3":{"setPoint":10,"tolerance":2}})") + "\",\"" +
            dataUrl("text/json", R"({"AE_3":{"setPoint":20}})") + "\",\"" + bare + "\"]");
  std::free(bare);
  const auto* ae = record<KuDatabaseAutoExposure_3>("AE_3");
  EXPECT_EQ(20.0f, ae->setPoint);
  // The files apply in order: setPoint goes 10 then 20, and tolerance goes 2 then 3 from the bare
  // file.
  EXPECT_EQ(3.0f, ae->tolerance);
  // a refused file leaves the earlier ones loaded and the buffers released by the next transfer
  write("ST", "setting",
        "[\"" + dataUrl("text/json", R"({"AE_3":{"setPoint":30}})") + "\",\"" +
            dataUrl("text/json", R"({"EE":{"strength":999}})") + "\"]");
  // The second file is refused, but setPoint 30 from the first stays.
  EXPECT_EQ(30.0f, ae->setPoint);
  EXPECT_EQ(R"({"category":"ST","key":"isReset"})", write("ST", "isReset", "false"));
  // Writing isReset false does not reset.
  EXPECT_EQ(30.0f, ae->setPoint);
}

TEST_F(ShellServices, ColourCorrectionImportPushesOnce) {
  streamOn();
  // A text file with a ccMatrix row of nine values and a ccOffset row of three.
  const std::string file = dataUrl("text/txt", "ccMatrix 2 0 0 0 2 0 0 0 2\nccOffset 1 1 1\n");
  EXPECT_EQ(R"({"category":"CCM","key":"import"})", write("CCM", "import", "[\"" + file + "\"]"));
  EXPECT_EQ("ColorCorrectionMatrix_process", journal());
  const auto* ccm = record<KuDatabaseColorCorrectionMatrix>("CCM");
  // The fifth matrix value is 2, as written.
  EXPECT_EQ(2.0f, ccm->ccMatrix[4]);
  // The file buffers are released after the import.
  EXPECT_EQ(nullptr, ccm->importBuffers);
  KuDriver_resetCounters(driver);
  // A file with only an unknown "gain" line is refused before any push, and the earlier matrix is
  // kept.
  EXPECT_EQ(R"({"category":"CCM","key":"import","message":["Shell: Wrong configuration"]})",
            write("CCM", "import", "[\"" + dataUrl("text/txt", "gain 3\n") + "\"]"));
  EXPECT_EQ("", journal());
  EXPECT_EQ(0u, ccm->importCount);
  EXPECT_EQ(2.0f, ccm->ccMatrix[4]);
}

TEST_F(ShellServices, RegisterPeekAndPoke) {
  // Without streaming the register read answers "0" with the streaming message.
  EXPECT_EQ(R"({"category":"RGT","key":"value","value":{"current":"0"},)"
            R"("message":["Shell: Streaming needed, or data will come from cache not hardware"]})",
            read("RGT", "value"));
  streamOn();
  EXPECT_EQ(
      R"([{"category":"RGT","key":"address"},{"category":"RGT","key":"type"},{"category":"RGT","key":"value"}])",
      ask(R"([{"category":"RGT","key":"address","value":{"current":"0x20"}},{"category":"RGT","key":"type","value":{"current":32}},)"
          R"({"category":"RGT","key":"value","value":{"current":"CAFE"}}])"));
  // Address 0x20 at 4 bytes per word is word 8, which now holds the written hex text.
  EXPECT_EQ(0xCAFEu, KuDriver_peek(driver, 8));
  write("RGT", "type", "16");
  write("RGT", "address", R"("0x22")");
  // With a 16-bit type the reply has four hex digits; 0x22 answers 0000 while 0x20 answers CAFE.
  EXPECT_EQ(R"({"category":"RGT","key":"value","value":{"current":"0000"}})", read("RGT", "value"));
  write("RGT", "address", R"("0x20")");
  EXPECT_EQ(R"({"category":"RGT","key":"value","value":{"current":"CAFE"}})", read("RGT", "value"));
  // direction reads 1 after a read and 0 after the later write.
  EXPECT_EQ(1, record<KuDatabaseRegister>("RGT")->direction);
  EXPECT_EQ(R"({"category":"RGT","key":"value","message":["Shell: Out of range"]})",
            write("RGT", "value", R"("12345")"));
  EXPECT_EQ(0, record<KuDatabaseRegister>("RGT")->direction);
  // The four Register_process calls are all the driver calls this test makes after streamOn.
  EXPECT_EQ("Register_process Register_process Register_process Register_process", journal());
}

// A register text is a number: cut to the field it would name another register
// or value, so a text without room for its terminator is refused and nothing
// is written; a refused read answers no value of an earlier read.
TEST_F(ShellServices, RegisterTextsThatDoNotFitAndRefusedReads) {
  streamOn();
  const std::string refused = R"("message":["Shell: Out of range"]})";
  write("RGT", "address", R"("0x1000")");
  // The refused address write leaves the earlier "0x1000" in place.
  EXPECT_EQ(R"({"category":"RGT","key":"address",)" + refused, write("RGT", "address", R"("0x00001004")"));
  EXPECT_STREQ("0x1000", record<KuDatabaseRegister>("RGT")->address);
  KuDriver_resetCounters(driver);
  EXPECT_EQ(R"({"category":"RGT","key":"value",)" + refused, write("RGT", "value", R"("0x12345678")"));
  // The refused value runs no driver call and leaves the word unchanged.
  EXPECT_EQ("", journal());
  EXPECT_EQ(0u, KuDriver_peek(driver, 0x1000 / 4));
  EXPECT_EQ(R"({"category":"RGT","key":"value"})", write("RGT", "value", R"("12345678")"));
  // Eight digits without "0x" are accepted and land in word 0x1000 / 4.
  EXPECT_EQ(0x12345678u, KuDriver_peek(driver, 0x1000 / 4));

  write("RGT", "address", R"("0x0")");
  EXPECT_EQ(R"({"category":"RGT","key":"value","value":{"current":"00008000"}})", read("RGT", "value"));
  write("RGT", "address", R"("0x2")");  // not aligned
  // The refused read answers an empty value, not the 00008000 from just before.
  EXPECT_EQ(R"({"category":"RGT","key":"value","value":{"current":""},)" + refused, read("RGT", "value"));
}

// A failing hook is traced under its own name in its category's source file;
// a failing push also under the handler's name, and its code picks the message.
TEST_F(ShellServices, FailingHooksAreTracedUnderTheirNames) {
  streamOn();
  // kNone marks cases that force no driver result, using the count value that names no call.
  constexpr KuDriverCall kNone = KuDriverCall_count;
  const std::string streaming = R"(,"message":["Shell: Streaming needed, or data will come from cache not hardware"])";
  float* gains = record<KuDatabaseWhiteBalance>("WB")->gain;
  // The gains are set to 1.5, 2.5, 3.5 and 4.5 so the failed refresh shows the stored values in
  // its reply.
  for (int i = 0; i < 4; ++i) gains[i] = 1.5f + static_cast<float>(i);
  const struct Case {
    std::string category, key, current;  // current empty: a read
    KuDriverCall call;
    KuCommonError code;
    std::string replyTail;           // after "category" and "key"
    std::vector<std::string> lines;  // the first and the last failure line
  } cases[] = {
      {"RGT",
       "value",
       "",
       KuDriverCall_Register_process,
       KuCommonError_wrongConfiguration,
       R"(,"value":{"current":""},"message":["Shell: Wrong configuration"]})",
       {"shell_register.cpp:N: before(): Wrong configuration(15)\n"}},
      {"WB",
       "gain",
       "",
       KuDriverCall_WhiteBalance_statistics,
       KuCommonError_wrongState,
       R"(,"value":{"current":[1.5,2.5,3.5,4.5]})" + streaming + "}",
       {"shell_white_balance.cpp:N: before(): Wrong state(8)\n"}},
      {"ISP",
       "hwId",
       "",
       KuDriverCall_Isp_process,
       KuCommonError_wrongState,
       R"(,"value":{"current":32768})" + streaming + "}",
       {"shell_isp.cpp:N: before(): Wrong state(8)\n"}},
      {"RGT",
       "value",
       R"("1")",
       KuDriverCall_Register_process,
       KuCommonError_outOfRange,
       R"(,"message":["Shell: Out of range"]})",
       {"shell_register.cpp:N: after(): Out of range(6)\n",
        "shell_register.cpp:N: KuShellRegister_process(): Out of range(6)\n"}},
      {"IPT",
       "isRaw",
       "true",
       KuDriverCall_raw,
       KuCommonError_wrongConfiguration,
       R"(,"message":["Shell: Wrong configuration"]})",
       {"shell_input.cpp:N: raw(): Wrong configuration(15)\n",
        "shell_input.cpp:N: KuShellInput_process(): Wrong configuration(15)\n"}},
      {"IPT",
       "isInject",
       "true",
       KuDriverCall_inject,
       KuCommonError_outOfRange,
       R"(,"message":["Shell: Out of range"]})",
       {"shell_input.cpp:N: inject(): Out of range(6)\n",
        "shell_input.cpp:N: KuShellInput_process(): Out of range(6)\n"}},
      {"IPT",
       "isStream",
       "false",
       KuDriverCall_deinit,
       KuCommonError_wrongConfiguration,
       R"(,"message":["Shell: Wrong configuration"]})",
       {"shell_input.cpp:N: stream(): Wrong configuration(15)\n",
        "shell_input.cpp:N: KuShellInput_process(): Wrong configuration(15)\n"}},
      {"OPT",
       "snapshotNumber",
       "2",
       KuDriverCall_Output_process,
       KuCommonError_wrongConfiguration,
       R"(,"message":["Shell: Wrong configuration"]})",
       {"shell_output.cpp:N: after(): Wrong configuration(15)\n",
        "shell_output.cpp:N: KuShellOutput_process(): Wrong configuration(15)\n"}},
      {"SS",
       "testPattern.type",
       "2",
       KuDriverCall_Sensor_process,
       KuCommonError_outOfRange,
       R"(,"message":["Shell: Out of range"]})",
       {"shell_sensor.cpp:N: after(): Out of range(6)\n",
        "shell_sensor.cpp:N: KuShellSensor_process(): Out of range(6)\n"}},
      // a file that cannot be read at all is answered, never taken in silence
      {"ST",
       "setting",
       "[\"" + dataUrl("text/json", "{") + "\"]",
       kNone,
       0,
       R"(,"message":["Shell: Wrong configuration"]})",
       {"shell_setting.cpp:N: after(): Wrong configuration(15)\n",
        "shell_setting.cpp:N: KuShellSetting_process(): Wrong configuration(15)\n"}},
      {"CCM",
       "import",
       "[\"" + dataUrl("text/txt", "gain 1\n") + "\"]",
       kNone,
       0,
       R"(,"message":["Shell: Wrong configuration"]})",
       {"shell_color_correction_matrix.cpp:N: import(): Wrong configuration(15)\n",
        "shell_color_correction_matrix.cpp:N: KuShellColorCorrectionMatrix_process(): Wrong configuration(15)\n"}},
      {"CCM",
       "import",
       "[]",
       kNone,
       0,
       R"(,"message":["Shell: Wrong configuration"]})",
       {"shell_color_correction_matrix.cpp:N: import(): Wrong configuration(15)\n",
        "shell_color_correction_matrix.cpp:N: KuShellColorCorrectionMatrix_process(): Wrong configuration(15)\n"}},
      {"CCM",
       "import",
       "[\"" + dataUrl("text/txt", "ccOffset 1 2 3\n") + "\"]",
       KuDriverCall_ColorCorrectionMatrix_process,
       KuCommonError_wrongState,
       R"(,"message":["Shell: Driver is not initialized"]})",
       {"shell_color_correction_matrix.cpp:N: import(): Wrong state(8)\n",
        "shell_color_correction_matrix.cpp:N: KuShellColorCorrectionMatrix_process(): Wrong state(8)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category + "/" + c.key);
    // Forcing the code makes only this case's call fail.
    if (c.call != kNone) KuDriver_forceResult(driver, c.call, c.code);
    // traces is cleared so failureLines() sees only this case.
    traces.clear();
    const std::string head = R"({"category":")" + c.category + R"(","key":")" + c.key + '"';
    // An empty current selects a read; otherwise the text is written as raw JSON.
    EXPECT_EQ(head + c.replyTail, c.current.empty() ? read(c.category, c.key) : write(c.category, c.key, c.current));
    const std::vector<std::string> lines = failureLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.lines.front(), lines.front());
    // Only the first and last failure lines are compared; a one-line list checks the same line
    // twice.
    EXPECT_EQ(c.lines.back(), lines.back());
    // The result goes back to success so the next case starts from a working driver.
    if (c.call != kNone) KuDriver_forceResult(driver, c.call, KuCommonError_success);
  }
  // a refused import has released its files; a refused load keeps them until the next transfer
  EXPECT_EQ(nullptr, record<KuDatabaseColorCorrectionMatrix>("CCM")->importBuffers);
  const auto* setting = record<KuDatabaseSetting>("ST");
  // The refused "{" file is still held in the ST record.
  EXPECT_EQ(1u, setting->settingCount);
  read("ST", "setting");
  // The next transfer, here an export, releases it.
  EXPECT_EQ(nullptr, setting->settings);
}

// Exported for hosts that register it themselves: the record is there, no key is.
TEST_F(ShellServices, ExposureMeasurementKnowsNoKey) {
  KuJsonValue* value = nullptr;
  ASSERT_EQ(0u, KuJsonValue_create(KuJsonKind_object, &value));
  for (const char* key : {"state", ""})
    EXPECT_EQ(10u, KuShellAutoExposureMeasurement_2_process(shell, key, value)) << key;
  KuJsonValue_delete(&value);
  // These refusals write no failure trace.
  EXPECT_TRUE(failureLines().empty());
}

}  // namespace
