// Colour-correction text import: every line is blank, a '#' comment,
// "ccMatrix" followed by 9 numbers or "ccOffset" followed by 3 numbers, the
// numbers separated by spaces, tabs or commas. Files apply in order; a file
// with anything else, or with neither key, or a number that is not finite, refuses the whole import
// (15, wrong configuration).
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "database_layout.h"
#include "welk/ku_database.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

std::string_view nextWord(std::string_view& line) {
  while (!line.empty() && isSeparator(line.front())) line.remove_prefix(1);
  size_t end = 0;
  while (end < line.size() && !isSeparator(line[end])) ++end;
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

bool readNumbers(std::string_view line, float* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string_view word = nextWord(line);
    if (word.empty()) return false;
    const auto parsed = std::from_chars(word.data(), word.data() + word.size(), out[i]);
    if (parsed.ec != std::errc() || parsed.ptr != word.data() + word.size()) return false;
    if (!std::isfinite(out[i])) return false;  // JSON has no nan or inf: the export could not be loaded again
  }
  return nextWord(line).empty();
}

bool parseFile(std::string_view text, KuDatabaseColorCorrectionMatrix& staged) {
  bool any = false;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const std::string_view key = nextWord(line);
    if (key.empty() || key.front() == '#') continue;
    if (key == "ccMatrix") {
      if (!readNumbers(line, staged.ccMatrix, 9)) return false;
    } else if (key == "ccOffset") {
      if (!readNumbers(line, staged.ccOffset, 3)) return false;
    } else {
      return false;
    }
    any = true;
  }
  return any;
}

}  // namespace

extern "C" KuCommonError KuDatabaseColorCorrectionMatrix_parse2(KuCommonBuffer* buffers,
                                                                KuDatabaseColorCorrectionMatrix* record) {
  if (!record || (!buffers && record->importCount)) return KuCommonError_invalidArgument;
  if (record->importCount == 0) return welk::kUnreadableText;
  KuDatabaseColorCorrectionMatrix staged = *record;
  for (uint64_t i = 0; i < record->importCount; ++i) {
    const KuCommonBuffer& file = buffers[i];
    if (!file.data) return welk::kUnreadableText;
    const std::string_view text(reinterpret_cast<const char*>(file.data), file.length);
    if (!parseFile(text, staged)) return welk::kUnreadableText;
  }
  std::memcpy(record->ccMatrix, staged.ccMatrix, sizeof staged.ccMatrix);
  std::memcpy(record->ccOffset, staged.ccOffset, sizeof staged.ccOffset);
  return KuCommonError_success;
}
