// Small helpers shared by the CSI tests: record building and output capture.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "vorn/csi_record.h"

namespace fixture {

inline vorn_csi_header header(std::uint16_t subcarriers = 4, std::uint32_t global_id = 1,
                              std::uint64_t rx_time = 1000) {
  vorn_csi_header h{};
  h.magic = VORN_CSI_MAGIC;
  h.header_version = 2;
  h.format_type = 1;
  h.frame_control = 0x0088;
  h.global_id = global_id;
  h.header_len = VORN_CSI_HEADER_LEN;
  h.trigger_mode = 1;
  h.dot11_mode = 6;
  h.RX_time = rx_time;
  const std::uint8_t peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::uint8_t bss[6] = {0x0A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::copy(peer, peer + 6, h.peer_mac);
  std::copy(bss, bss + 6, h.bsscfg_mac);
  h.sts_streams = 1;
  h.rx_streams = 1;
  h.subcarriers = subcarriers;
  h.band = 2;
  h.bandwidth = 0x4;
  h.channel = 36;
  h.rx_bw = 0x4;
  h.rssi = -40;
  h.noise = -90;
  h.data_bytes = static_cast<std::uint16_t>(subcarriers * 4);
  return h;
}

inline void set_mac(vorn_csi_header& h, std::uint8_t last) { h.peer_mac[5] = last; }

// A record with the given header; words default to a simple ramp. When
// `with_checksum` is set the checksum field is filled in.
inline std::vector<std::uint8_t> record(vorn_csi_header h, std::vector<std::uint32_t> words = {},
                                        bool with_checksum = false) {
  const std::size_t count = h.data_bytes / 4;
  if (words.empty()) {
    for (std::size_t i = 0; i < count; ++i) words.push_back(0x00004021u + static_cast<std::uint32_t>(i) * 0x4000u);
  }
  words.resize((h.data_bytes + 3u) / 4u);
  std::vector<std::uint8_t> out(VORN_CSI_HEADER_LEN + h.data_bytes);
  if (h.data_bytes) std::memcpy(out.data() + VORN_CSI_HEADER_LEN, words.data(), h.data_bytes);
  if (with_checksum) h.data_checksum = vorn_csi_checksum({out.data() + VORN_CSI_HEADER_LEN, h.data_bytes});
  vorn_csi_header_store(out.data(), h);
  return out;
}

inline void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Runs every test in a fresh temporary folder made the working directory;
// the folder and everything written into it go away afterwards.
struct temp_dir_test : testing::Test {
  std::filesystem::path dir, old;
  void SetUp() override {
    char tmpl[] = "/tmp/csi_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    if (dir.empty()) return;
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

// Runs `body` with standard output captured and returns the text.
inline std::string capture(const std::function<void()>& body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Replaces the time stamp and source line of library prefixes, the source
// line of decoder prefixes and pointer values so that whole lines can be
// compared: "[1.000002] f(12): x" -> "[T] f(L): x", "csi_main_decoder-99:" ->
// "csi_main_decoder-L:", "0x0x55aa..." -> "0xPTR".
inline std::size_t skip_digits(const std::string& t, std::size_t i) {
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

inline bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "[sec.usec] " at i; returns the end or npos.
inline std::size_t time_stamp_end(const std::string& t, std::size_t i) {
  if (t[i] != '[') return std::string::npos;
  std::size_t j = skip_digits(t, i + 1);
  if (j == i + 1 || j >= t.size() || t[j] != '.') return std::string::npos;
  std::size_t k = skip_digits(t, j + 1);
  if (k - j - 1 != 6 || t.compare(k, 2, "] ") != 0) return std::string::npos;
  return k + 2;
}

inline std::string normalise(const std::string& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    if (std::size_t after = time_stamp_end(t, i); after != std::string::npos) {
      std::size_t name_end = after;
      while (name_end < t.size() && is_name_char(t[name_end])) ++name_end;
      if (name_end > after && name_end < t.size() && t[name_end] == '(') {
        std::size_t d = skip_digits(t, name_end + 1);
        if (d > name_end + 1 && t.compare(d, 3, "): ") == 0) {
          out += "[T] " + t.substr(after, name_end - after) + "(L): ";
          i = d + 3;
          continue;
        }
      }
      out += "[T] ";
      i = after;
      continue;
    }
    if (t.compare(i, 16, "csi_main_decoder") == 0) {
      std::size_t name_end = i;
      while (name_end < t.size() && is_name_char(t[name_end])) ++name_end;
      if (name_end < t.size() && t[name_end] == '-') {
        std::size_t d = skip_digits(t, name_end + 1);
        if (d > name_end + 1 && d < t.size() && t[d] == ':') {
          out += t.substr(i, name_end - i) + "-L:";
          i = d + 1;
          continue;
        }
      }
    }
    if (t.compare(i, 4, "0x0x") == 0 || t.compare(i, 7, "0x(nil)") == 0) {
      std::size_t j = i + 4;
      if (t[i + 2] == '(')
        j = i + 7;
      else
        while (j < t.size() && std::isxdigit(static_cast<unsigned char>(t[j]))) ++j;
      out += "0xPTR";
      i = j;
      continue;
    }
    out += t[i++];
  }
  return out;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines(text)) {
    if (l == line) return true;
  }
  return false;
}

inline int count_lines(const std::string& text, const std::string& line) {
  int n = 0;
  for (const auto& l : lines(text)) n += l == line;
  return n;
}

}  // namespace fixture
