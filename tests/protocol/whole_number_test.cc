// The whole numbers of the programs' options and the server's settings: decimal digits alone,
// within their bounds.
#include "protocol/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Runs one table of texts through the parser and compares each result, a number or nullopt, with
// the expected one.
TEST(ParseWholeNumber, TakesDigitsAloneWithinTheBounds) {
  struct Case {
    std::string text;
    std::int64_t low;
    std::int64_t high;
    // Empty when the text must be refused, which keeps a refusal distinct from a parsed 0.
    std::optional<std::int64_t> number;
  };
  // Both bounds are inclusive, and leading zeros count as digits, so "007" gives 7. "-0" is
  // refused for its sign, though 0 is in range. The last text is INT64_MAX + 1, which an int64_t
  // can't hold, so it must not wrap into range.
  const Case cases[] = {
      {"1", 1, 9, 1},
      {"9", 1, 9, 9},
      {"007", 0, 9, 7},
      {"0", 0, 0, 0},
      {"9223372036854775807", 0, INT64_MAX, INT64_MAX},
      {"0", 1, 9, std::nullopt},
      {"10", 1, 9, std::nullopt},
      {"", 0, 9, std::nullopt},
      {"-1", 0, 9, std::nullopt},
      {"-0", 0, 9, std::nullopt},
      {"+5", 0, 9, std::nullopt},
      {" 5", 0, 9, std::nullopt},
      {"5 ", 0, 9, std::nullopt},
      {"0x5", 0, 9, std::nullopt},
      {"1.5", 0, 9, std::nullopt},
      {"5d", 0, 9, std::nullopt},
      {"9223372036854775808", 0, INT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make the empty text and the spaces in " 5" and "5 " visible in a failure message.
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(protocol::parse_whole_number(c.text, c.low, c.high), c.number);
  }
}

}  // namespace
