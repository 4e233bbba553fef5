// Chanspec, channel-list, frame-name and MAC text parsing.
#include <gtest/gtest.h>

#include <string>

#include "capture_test_util.h"
#include "vorn/csi_text_parse.h"

namespace {

struct ChanspecCase {
  const char* text;
  uint16_t chanspec;
};

TEST(Chanspec, ParsesTextToItsValue) {
  // The cases show that "5g" and "5G" prefixes and "/20" give the same value as the bare channel
  // ("36", "5G36" and "36/20" all give 0xD024), and that spaces after a sideband or width are
  // accepted.
  const ChanspecCase cases[] = {
      {"36", 0xD024},     {"1", 0x1001},        {"6g1", 0x5001},     {"5G36", 0xD024},  {"5g36", 0xD024},
      {"36/80", 0xE02A},  {"48/80", 0xE32A},    {"100/160", 0xE872}, {"36l", 0xD826},   {"40u", 0xD926},
      {"6u", 0x1804},     {"6l", 0x1808},       {"3u", 0x1801},      {"6/40u", 0x1804}, {"36u  ", 0xD826},
      {"36/80 ", 0xE02A}, {"149/80", 0xE09B},   {"153/80", 0xE19B},  {"2g40", 0xD028},  {"36/20", 0xD024},
      {"165", 0xD0A5},    {"6g44/160", 0x6A32}, {"300", 0x512C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn_csi_util_chanspec_aton(c.text), c.chanspec) << c.text;
  }
}

TEST(Chanspec, RejectsMalformedText) {
  const char* bad[] = {"", "36/320", "36/80+80", "36x", "g36", "36 ", "3g36", "36/", "/80", "36/80u", "6/40", "1/40",
                       "52/160u", "37/80", "14/80", "36/40x", "-36",
                       // a 2.4 GHz upper sideband needs a centre channel of 1 or more
                       "1u", "2u", "2/40u"};
  // Every rejected text gives 0; "36 " fails while "36u  " passes, so trailing spaces are accepted
  // only after a sideband or width.
  for (const char* text : bad) EXPECT_EQ(vorn_csi_util_chanspec_aton(text), 0) << text;
  EXPECT_EQ(vorn_csi_util_chanspec_aton(nullptr), 0);
}

TEST(ChannelList, AppendsTokensSplitOnCommasAndSpaces) {
  vorn_chanspec_list list{};
  // The return value is the list's total count after appending, so the second call returns 5, not
  // 2.
  EXPECT_EQ(vorn_csi_util_parse_channel_list("36,40 44", &list, 10), 3);
  EXPECT_EQ(list.chanspecs[0], 0xD024);
  EXPECT_EQ(list.chanspecs[2], 0xD02C);
  // Appends after what is there; doubled separators are one.
  EXPECT_EQ(vorn_csi_util_parse_channel_list("36/80,, 1", &list, 10), 5);
  EXPECT_EQ(list.chanspecs[3], 0xE02A);
  EXPECT_EQ(list.chanspecs[4], 0x1001);

  vorn_chanspec_list none{};
  // A list that opens with a separator gives 0, even though doubled separators inside a list are
  // accepted.
  EXPECT_EQ(vorn_csi_util_parse_channel_list(",36,40", &none, 10), 0);
  EXPECT_EQ(vorn_csi_util_parse_channel_list("", &none, 10), 0);
}

TEST(ChannelList, ReportsErrorsAndKeepsWhatWasParsed) {
  vorn_chanspec_list list{};
  testing::internal::CaptureStdout();
  // Each failing call keeps what was parsed before the bad token: -4 keeps the first 2; -3 adds
  // "1" for 3; -2 adds "1" for 4.
  EXPECT_EQ(vorn_csi_util_parse_channel_list("36,40,44", &list, 2), -4);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(vorn_csi_util_parse_channel_list("1,36x,40", &list, 10), -3);
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(vorn_csi_util_parse_channel_list("1,0123456789012345678901234567890123,2", &list, 10), -2);
  EXPECT_EQ(list.count, 4u);
  EXPECT_EQ(strip_prefixes(testing::internal::GetCapturedStdout()),
            "*Warning, too many chanspecs (more than 2) in chanspec list:\n"
            "36,40,44\n"
            "*Error, could not parse chanspec starting at \"36x\" in list:\n"
            "1,36x,40\n"
            "*Error, string \"0123456789012345678901234567890123,2\" before ',' or ' ' is too long\n");

  // A null text, a null list or a maximum of 0 all give -1.
  EXPECT_EQ(vorn_csi_util_parse_channel_list(nullptr, &list, 10), -1);
  EXPECT_EQ(vorn_csi_util_parse_channel_list("36", nullptr, 10), -1);
  EXPECT_EQ(vorn_csi_util_parse_channel_list("36", &list, 0), -1);
}

TEST(ChannelList, CapacityIsHeldToTheListStorage) {
  vorn_chanspec_list list{};
  std::string text;
  for (int i = 0; i < VORN_CHANSPEC_LIST_MAX + 5; ++i) text += "36,";
  testing::internal::CaptureStdout();
  // The requested maximum far exceeds the storage, so the count stops at VORN_CHANSPEC_LIST_MAX
  // and -4 is returned.
  EXPECT_EQ(vorn_csi_util_parse_channel_list(text.c_str(), &list, 100000), -4);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(list.count, static_cast<uint32_t>(VORN_CHANSPEC_LIST_MAX));
}

TEST(FrameMask, OrsNamedBitsAndSkipsUnknownNames) {
  vorn_fc_mask mask{};
  testing::internal::CaptureStdout();
  // An unknown name prints an error but still returns 0, and the known names are applied.
  EXPECT_EQ(vorn_csi_util_parse_fc_mask_list("beacon,qos,foo", &mask), 0);
  EXPECT_EQ(strip_prefixes(testing::internal::GetCapturedStdout()), "*Error, unsupport mask string 'foo'\n");
  EXPECT_EQ(mask.mask[0], 0x0100);
  EXPECT_EQ(mask.mask[1], 0);
  EXPECT_EQ(mask.mask[2], 0x0100);

  // Bits are ORed onto the mask already there, so word 0 keeps beacon's 0x0100 and becomes 0x2100.
  EXPECT_EQ(vorn_csi_util_parse_fc_mask_list("ba rts,cts ack null qosnull data action", &mask), 0);
  EXPECT_EQ(mask.mask[0], 0x2100);
  EXPECT_EQ(mask.mask[1], 0x3A00);
  EXPECT_EQ(mask.mask[2], 0x1111);
  EXPECT_EQ(mask.mask[3], 0);

  vorn_fc_mask all{};
  EXPECT_EQ(vorn_csi_util_parse_fc_mask_list("all", &all), 0);
  for (uint16_t w : all.mask) EXPECT_EQ(w, 0xFFFF);

  vorn_fc_mask upper{};
  testing::internal::CaptureStdout();
  // Names are case-sensitive, so "Beacon" is unknown; a too-long token returns -2 after "beacon"
  // before it was already applied.
  EXPECT_EQ(vorn_csi_util_parse_fc_mask_list("Beacon", &upper), 0);
  EXPECT_EQ(vorn_csi_util_parse_fc_mask_list("beacon,averyveryverylongname", &upper), -2);
  EXPECT_EQ(strip_prefixes(testing::internal::GetCapturedStdout()),
            "*Error, unsupport mask string 'Beacon'\n"
            "*Error, string \"averyveryverylongname\" before ',' or ' ' is too long\n");
  EXPECT_EQ(upper.mask[0], 0x0100);
  EXPECT_EQ(vorn_csi_util_parse_fc_mask_list(nullptr, &upper), -1);
}

TEST(MacText, ParsesSixHexNumbers) {
  uint8_t mac[6] = {};
  ASSERT_EQ(vorn_csi_util_mac_string_to_array("aa:bb:cc:dd:ee:ff", mac), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6), "\xAA\xBB\xCC\xDD\xEE\xFF");
  // Only the low byte of each number is kept ("1ff" gives 0xFF), and characters after the digits
  // are ignored ("1x" gives 1).
  ASSERT_EQ(vorn_csi_util_mac_string_to_array("1ff:0:0:0:0:1x", mac), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6), std::string("\xFF\0\0\0\0\x01", 6));

  testing::internal::CaptureStdout();
  // Fewer than six numbers gives -1 with a message; a null text or null output also gives -1.
  EXPECT_EQ(vorn_csi_util_mac_string_to_array("aa:bb:cc", mac), -1);
  EXPECT_EQ(strip_prefixes(testing::internal::GetCapturedStdout()), "*Error, ignore wrong string: aa:bb:cc\n");
  EXPECT_EQ(vorn_csi_util_mac_string_to_array(nullptr, mac), -1);
  EXPECT_EQ(vorn_csi_util_mac_string_to_array("aa:bb:cc:dd:ee:ff", nullptr), -1);
}

}  // namespace
