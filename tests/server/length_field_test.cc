// Reading the two-character length fields.
#include "server/length_field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadLengthField, ReadsDecimalLikeTheClientsExpect) {
  struct Case {
    const char* name;
    std::string field;
    int value;
  };
  const Case cases[] = {
      {"two digits", "05", 5},
      {"largest", "99", 99},
      {"plus sign", "+5", 5},
      {"blank before", " 5", 5},
      {"blank after", "5 ", 5},
      {"tab before", "\t7", 7},
      {"line feed before", "\n7", 7},
      {"vertical tab, form feed, CR", "\v3", 3},
      {"single digit", "8", 8},
      {"digit then letter", "5a", 5},
      {"two letters", "ab", 0},
      {"letter then digit", "a5", 0},
      {"empty", "", 0},
      {"sign alone", "+", 0},
      {"two blanks", "  ", 0},
      {"negative", "-9", -9},
      {"minus one", "-1", -1},
      {"zero", "00", 0},
      {"zero byte ends the text",
       std::string("\0"
                   "5",
                   2),
       0},
      {"digit then zero byte", std::string("5\0", 2), 5},
      {"sign then blank", "+ ", 0},
      // Longer than any field the dialogue takes: read without overflow, held at a bound.
      {"many digits", "99999999999999999999", 100'000'000},
      {"many digits, negative", "-99999999999999999999", -100'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::read_length_field(c.field), c.value);
  }
}

}  // namespace
