// The console log: escaping of client bytes, and lines written whole.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/console_capture.h"

namespace {

// A control byte becomes \x and two uppercase hex digits, so 0x0A turns into the four characters
// \x0A. The bytes on either side of the ranges are pinned: space and ~ stay while 0x7F goes. 0x80
// and 0xFF stay too, which a comparison on signed char would get wrong, as they are negative
// there.
TEST(EscapeClientBytes, EscapesControlBytesAndBackslashOnly) {
  struct Case {
    const char* name;
    // A std::string, so that a row can hold a zero byte: given as a bare literal, "a\0b" would end
    // after the a.
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain name", "a.txt", "a.txt"},
      {"empty", "", ""},
      {"line feed cannot start a forged line", "x\n+evil [1.2.3.4] new connect!",
       "x\\x0A+evil [1.2.3.4] new connect!"},
      {"carriage return and tab", "\r\t", "\\x0D\\x09"},
      {"terminal escape", "\x1b[2J", "\\x1B[2J"},
      {"zero byte inside", std::string("a\0b", 3), "a\\x00b"},
      {"delete", "\x7f", "\\x7F"},
      {"backslash so escapes stay unambiguous", "C:\\x0A", "C:\\x5Cx0A"},
      {"printable edges and high bytes kept", " ~\x80\xff", " ~\x80\xff"},
      {"end-of-data byte", "\x1a", "\\x1A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::escape_client_bytes(c.text), c.escaped);
  }
}

TEST(LogLine, WritesShortAndLongLinesWhole) {
  const std::string long_field(5000, 'n');
  test_support::ConsoleCapture console;
  platform::log_line("Get %d bytes:%s\n", 5, "a.txt");
  platform::log_line("(Server): file:%s, symbols = %d\n", long_field.c_str(), 7);
  EXPECT_EQ(console.text(), "Get 5 bytes:a.txt\n(Server): file:" + long_field + ", symbols = 7\n");
}

}  // namespace
