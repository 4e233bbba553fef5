/*
 * Checks the request framing helpers. countItems counts the top-level items of a request and stops
 * early, takeLine splits a LineBuffer that appendBytes fills in chunks and keeps the unfinished
 * tail, and errorLine builds the JSON error reply. Each TEST stands alone; takeAll drains one
 * buffer until takeLine reports anything but a whole line, and leaves that status in last.
 */
#include "request_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text that is not an array, even empty text, counts as one item. With stopAfter 3, counting ends
// at 4, one past the bound.
TEST(TuningHostFraming, CountItemsCountsTopLevelArrayElementsAndStopsPastTheBound) {
  struct Case {
    const char* text;
    size_t stopAfter;
    size_t want;
  } cases[] = {
      {R"({"category":"AE_3","key":"setPoint"})", 8, 1},
      {R"([])", 8, 0},
      {R"([{"a":[1,2,3]},{"b":{"c":[4]}},5,"x",null])", 8, 5},
      {R"([[1,2],[3,[4,5]]])", 8, 2},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12])", 3, 4},  // stops at the first element past the bound
      {R"([1,2,3,4,5,6,7,8,9,10,11,12)", 3, 4},   // unfinished text past the bound still counts
      {R"([1,2)", 8, 2},                          // the shell refuses it; the counter only counts
      {"not json", 8, 1},
      {"", 8, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(countItems(c.text, c.stopAfter), c.want) << c.text;
}

std::vector<std::string> takeAll(LineBuffer* buffer, size_t maxLine, LineStatus* last) {
  std::vector<std::string> lines;
  std::string line;
  while ((*last = takeLine(buffer, maxLine, &line)) == LineStatus::line) lines.push_back(line);
  return lines;
}

// The first chunk leaves "cd" waiting. The next chunk completes it as "cde", then yields an empty
// line, and "fg" stays unfinished.
TEST(TuningHostFraming, TakeLineSplitsAtNewlinesAcrossChunksAndKeepsTheRest) {
  LineBuffer buffer;
  LineStatus last;
  appendBytes(&buffer, "ab\ncd");
  EXPECT_EQ(takeAll(&buffer, 8, &last), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(last, LineStatus::incomplete);
  appendBytes(&buffer, "e\n\nfg");
  EXPECT_EQ(takeAll(&buffer, 8, &last), (std::vector<std::string>{"cde", ""}));
  EXPECT_EQ(unfinished(buffer), "fg");
}

// With a bound of 8, nine bytes are refused before any newline arrives, while exactly eight bytes
// plus the newline pass.
TEST(TuningHostFraming, TakeLineRefusesALineLongerThanTheBoundWhetherOrNotItsNewlineCame) {
  for (const char* bytes : {"123456789\n", "123456789"}) {
    LineBuffer buffer;
    appendBytes(&buffer, bytes);
    std::string line;
    EXPECT_EQ(takeLine(&buffer, 8, &line), LineStatus::tooLong) << bytes;
  }
  LineBuffer exact;
  appendBytes(&exact, "12345678\n");
  std::string line;
  EXPECT_EQ(takeLine(&exact, 8, &line), LineStatus::line);
  EXPECT_EQ(line, "12345678");
}

TEST(TuningHostFraming, ErrorLineIsOneJsonObjectWithTheCodeItsTextAndTheReason) {
  EXPECT_EQ(errorLine(4), R"({"error":4,"text":"Invalid format"})");
  EXPECT_EQ(errorLine(14, "at most \"64\" items"), R"({"error":14,"text":"Overflow","reason":"at most \"64\" items"})");
}

}  // namespace
