// Helpers shared by the capture tests: message capture and the simulator reset.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qdv/sim.h"

// Captured standard output with the "[sec.usec] func(line): " prefixes taken off,
// so whole lines can be compared.
inline std::string strip_prefixes(const std::string& out) {
  std::string text;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find("): ");
      if (close != std::string::npos) line = line.substr(close + 3);
    }
    text += line + "\n";
    pos = end + 1;
  }
  return text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

inline bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) return true;
  }
  return false;
}

// Runs `fn` with standard output captured; returns the text without prefixes.
template <typename F>
std::string captured(F&& fn) {
  testing::internal::CaptureStdout();
  fn();
  return strip_prefixes(testing::internal::GetCapturedStdout());
}

template <typename T>
T le_at(const std::vector<uint8_t>& bytes, size_t off) {
  T v{};
  std::memcpy(&v, bytes.data() + off, sizeof v);
  return v;
}
