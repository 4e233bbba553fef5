// The web layer's text parsers: listen addresses, loopback hosts, cookies.
#include <gtest/gtest.h>

#include <string>

#include "vorn/web.h"

// On failure address and port must keep their "unchanged" and 7 values, which shows they are
// written only after success. A bare port gets host 127.0.0.1. An IPv6 host needs brackets, so
// "::1:8080" fails. Hostnames other than localhost fail, and so does the incomplete "1.2.3".
TEST(WebText, ListenAddress) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  };
  const Case cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"192.168.1.7:65535", true, "192.168.1.7", 65535},
      {"localhost:9000", true, "localhost", 9000},
      {"[::1]:8080", true, "::1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"65536", false, "", 0},
      {"99999999999999999999", false, "", 0},
      {"-1", false, "", 0},
      {"+80", false, "", 0},
      {"", false, "", 0},
      {":80", false, "", 0},
      {"localhost:", false, "", 0},
      {"host.example:80", false, "", 0},
      {"1.2.3:80", false, "", 0},
      {"::1:8080", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"[nothost]:80", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string address = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(vorn_web_parse_listen(c.text, address, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(address, "unchanged") << c.text;
      EXPECT_EQ(port, 7) << c.text;
    }
  }
}

// Port suffixes are ignored, and names must match exactly, so "localhost.evil.example" is not
// loopback. "[::1]x" fails because only ':' may follow the bracket.
TEST(WebText, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"localhost:8080", true},
      {"127.0.0.1:1", true},
      {"127.9.8.7", true},
      {"[::1]:8080", true},
      {"[::1]", true},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"128.0.0.1", false},
      {"[::2]:80", false},
      {"[::1]x", false},
      {"", false},
      {"[::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vorn_web_host_is_loopback(c.host), c.loopback) << c.host;
  EXPECT_FALSE(vorn_web_is_loopback("0.0.0.0"));
}

TEST(WebText, Cookies) {
  EXPECT_EQ(vorn_web_cookie("vorn_token=abc", "vorn_token"), "abc");
  // Whitespace around names and values is trimmed, and neighbouring cookies are skipped.
  EXPECT_EQ(vorn_web_cookie("a=1; vorn_token = abc ;b=2", "vorn_token"), "abc");
  // A name that merely ends in "vorn_token" does not match, so the later exact name supplies the
  // value.
  EXPECT_EQ(vorn_web_cookie("xvorn_token=abc; vorn_token=def", "vorn_token"), "def");
  // A cookie without '=' gives no value, and empty items or an empty header give an empty result
  // too.
  EXPECT_EQ(vorn_web_cookie("vorn_token", "vorn_token"), "");
  EXPECT_EQ(vorn_web_cookie(";;;", "vorn_token"), "");
  EXPECT_EQ(vorn_web_cookie("", "vorn_token"), "");
}
