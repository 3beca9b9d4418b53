// The log's escaping of client bytes: controls, backslashes, bytes that are not UTF-8, and code
// points that move text or draw nothing; every field reads back as the bytes sent.
#include "log/escaping.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

namespace {

// Checks how the log writes text that a client sent: which bytes stay as they are, and which
// become \xNN with two upper-case hex digits. Tables pair an input with the exact field expected,
// and expect_escapes() runs them row by row. unescape() undoes the escaping, so that a round trip
// can be compared with the bytes sent. The tables of kept and of escaped code points work
// together: many kept ones lie just beside an escaped range, so a range that grows too wide fails
// on its neighbour.
struct EscapeCase {
  const char* name;
  // A std::string rather than a pointer, so that a zero byte can stand inside. Such a row must
  // give its length, as std::string("a\0b", 3) does; without it the text would end after the a.
  std::string text;
  std::string escaped;
};

// Runs the rows from `begin` up to but not including `end`. A mismatch doesn't stop the loop, so
// one run reports every failing row, and the trace tells which row it was.
void expect_escapes(const EscapeCase* begin, const EscapeCase* end) {
  for (const EscapeCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(logging::escape_client_bytes(c->text), c->escaped);
  }
}

// The row with a space and a tilde holds both ends of the printable range, 20 and 7E; the delete
// byte, 7F, is one past it and is escaped.
TEST(EscapeClientBytes, EscapesAsciiControlBytes) {
  const EscapeCase cases[] = {
      {"plain name", "a.txt", "a.txt"},
      {"empty", "", ""},
      {"line feed cannot start a forged line", "x\n+evil [1.2.3.4] new connect!",
       "x\\x0A+evil [1.2.3.4] new connect!"},
      {"carriage return and tab", "\r\t", "\\x0D\\x09"},
      {"terminal escape", "\x1b[2J", "\\x1B[2J"},
      {"zero byte inside", std::string("a\0b", 3), "a\\x00b"},
      {"delete", "\x7f", "\\x7F"},
      {"printable ASCII edges kept", " ~", " ~"},
      {"end-of-data byte", "\x1a", "\\x1A"},
  };
  expect_escapes(std::begin(cases), std::end(cases));
}

// A backslash stays itself, as in every Windows name, except where it would read as the start of
// an escape.
TEST(EscapeClientBytes, EscapesABackslashOnlyWhereItWouldStartAnEscape) {
  // What follows the backslash decides: x, X or a byte that is itself escaped turns it into \x5C.
  // Left alone, the name C:\x0A would read back as C: and a line feed. Another backslash after it
  // is no reason, even one that becomes \x5C: in the row with two backslashes and an x, the first
  // stays, since a reader going from left to right sees two backslashes there and moves on by one.
  const EscapeCase cases[] = {
      {"Windows name", "C:\\dir\\a.txt", "C:\\dir\\a.txt"},
      {"name of another machine", "\\\\host\\share", "\\\\host\\share"},
      {"trailing backslash", "dir\\", "dir\\"},
      {"before x, which would read as an escape", "C:\\x0A", "C:\\x5Cx0A"},
      {"before a capital X", "\\X41", "\\x5CX41"},
      {"before a control byte", "a\\\n", "a\\x5C\\x0A"},
      {"before a byte that is not UTF-8", "\\\xff", "\\x5C\\xFF"},
      {"before an escaped code point", "\\\xe2\x80\xae", "\\x5C\\xE2\\x80\\xAE"},
      {"only the one before the x", "\\\\x", "\\\\x5Cx"},
      {"before valid UTF-8", "\\\xc3\xa9", "\\\xc3\xa9"},
  };
  expect_escapes(std::begin(cases), std::end(cases));
}

// Reads a log field back: each \xNN is the byte NN, and everything else is itself.
std::string unescape(std::string_view escaped) {
  std::string text;
  for (std::size_t at = 0; at < escaped.size(); ++at) {
    // Only a lower-case x starts an escape here, and two more characters must follow it; a
    // backslash at the very end is copied as itself. The two characters are taken to be hex
    // digits: std::stoi throws if the first is not.
    if (escaped.substr(at, 2) == "\\x" && at + 4 <= escaped.size()) {
      text += static_cast<char>(std::stoi(std::string(escaped.substr(at + 2, 2)), nullptr, 16));
      // Three here and one from the loop step over the four characters of the escape. In C:\x5Cx0A
      // the scan thus goes on at the second x, so x0A is copied as plain text and the result is
      // C:\x0A.
      at += 3;
    } else {
      text += escaped[at];
    }
  }
  return text;
}

// The log is unambiguous: every field reads back as the bytes the client sent.
TEST(EscapeClientBytes, EveryFieldReadsBackAsTheBytesSent) {
  // These texts put backslashes where a wrong escape would be misread: before x and X, before
  // escaped bytes, in runs and at the end. The last one has a zero byte inside, hence its length
  // of 7.
  for (const std::string& text :
       {std::string("C:\\x0A\\\\x\\"), std::string("\\\n\\x5C\\\\\\"), std::string("\\\x9b\\xx"),
        std::string("\\\xe2\x80\xae\\\xc3\xa9\\X\\"), std::string("a\0\\\\x00", 7)}) {
    SCOPED_TRACE(logging::escape_client_bytes(text));
    const std::string escaped = logging::escape_client_bytes(text);
    EXPECT_EQ(unescape(escaped), text);
  }
}

// Rows at the edges of each sequence length catch a decoder that is off by one, and the rows named
// "around" hold the neighbours of code points that must be escaped. For example, U+200A and U+2010
// enclose U+200B to U+200F, which the tests of invisible characters and text movers expect
// escaped.
TEST(EscapeClientBytes, KeepsValidUtf8Text) {
  const EscapeCase cases[] = {
      {"no-break space, first code point after the C1 controls", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"Cyrillic name", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt",
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},
      {"CJK name", "\xe6\x96\x87\xe4\xbb\xb6.txt", "\xe6\x96\x87\xe4\xbb\xb6.txt"},
      {"4-byte emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"U+07FF, last 2-byte", "\xdf\xbf", "\xdf\xbf"},
      {"U+0800, first 3-byte", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"U+D7FF, just below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+E000, just above the surrogates", "\xee\x80\x80", "\xee\x80\x80"},
      {"U+FFFF, last 3-byte", "\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"U+10000, first 4-byte", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"U+10FFFF, last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"U+061B and U+061D around the Arabic letter mark", "\xd8\x9b\xd8\x9d", "\xd8\x9b\xd8\x9d"},
      {"U+2027 and U+202F around the separators and overrides", "\xe2\x80\xa7\xe2\x80\xaf",
       "\xe2\x80\xa7\xe2\x80\xaf"},
      {"U+2070 after the format controls", "\xe2\x81\xb0", "\xe2\x81\xb0"},
      {"U+00AC and U+00AE around the soft hyphen", "\xc2\xac\xc2\xae", "\xc2\xac\xc2\xae"},
      {"U+200A and U+2010 around the zero-width ones", "\xe2\x80\x8a\xe2\x80\x90",
       "\xe2\x80\x8a\xe2\x80\x90"},
      {"U+205F before the word joiner", "\xe2\x81\x9f", "\xe2\x81\x9f"},
      {"U+FEFE and U+FF00 around the zero-width no-break space", "\xef\xbb\xbe\xef\xbc\x80",
       "\xef\xbb\xbe\xef\xbc\x80"},
      {"U+FFEE and U+FFFC around U+FFF0-U+FFFB", "\xef\xbf\xae\xef\xbf\xbc",
       "\xef\xbf\xae\xef\xbf\xbc"},
      {"U+DFFFF and U+E1000 around the tags and their kin", "\xf3\x9f\xbf\xbf\xf3\xa1\x80\x80",
       "\xf3\x9f\xbf\xbf\xf3\xa1\x80\x80"},
      {"U+FDFF and U+FE10 around the variation selectors", "\xef\xb7\xbf\xef\xb8\x90",
       "\xef\xb7\xbf\xef\xb8\x90"},
  };
  expect_escapes(std::begin(cases), std::end(cases));
}

// A sequence of the right shape can still be invalid. C0 AF carries the bits of 2F, a slash, in
// two bytes where one is enough; ED A0 80 gives the surrogate U+D800; F4 90 80 80 gives U+110000,
// one past the last code point. After a cut-off sequence, reading must go on at the first byte
// that doesn't belong to it: in C3 C3 A9 only the first C3 is escaped, and C3 A9 stays.
TEST(EscapeClientBytes, EscapesEachByteThatIsNotUtf8) {
  // Some literals are split because a hex escape in C++ takes every hex digit that follows:
  // "\x9b2J" would read 9b2 as one number.
  const EscapeCase cases[] = {
      {"raw CSI byte",
       "\x9b"
       "2J",
       "\\x9B2J"},
      {"lone continuation byte", "a\x80z", "a\\x80z"},
      {"byte FF", "\xff", "\\xFF"},
      {"lead bytes F5-FE never start a sequence", "\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
      {"overlong slash C0 AF", "\xc0\xaf", "\\xC0\\xAF"},
      {"overlong C1 BF", "\xc1\xbf", "\\xC1\\xBF"},
      {"overlong 3-byte slash E0 80 AF", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"overlong 3-byte U+07FF", "\xe0\x9f\xbf", "\\xE0\\x9F\\xBF"},
      {"overlong 4-byte U+FFFF", "\xf0\x8f\xbf\xbf", "\\xF0\\x8F\\xBF\\xBF"},
      {"first surrogate ED A0 80", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"last surrogate ED BF BF", "\xed\xbf\xbf", "\\xED\\xBF\\xBF"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut off before ASCII keeps the ASCII",
       "\xe2\x82"
       "a",
       "\\xE2\\x82a"},
      {"cut off at the end", "ok\xf0\x9f\x98", "ok\\xF0\\x9F\\x98"},
      {"cut off before a valid sequence keeps it", "\xc3\xc3\xa9", "\\xC3\xc3\xa9"},
  };
  expect_escapes(std::begin(cases), std::end(cases));
}

// A field is often a view into a larger buffer: a sequence cut off by the end of the view is cut
// off, even when the bytes after the view would complete it.
TEST(EscapeClientBytes, ReadsNothingPastTheEndOfTheView) {
  const std::string euro_sign = "\xe2\x82\xac";
  // The lead byte E2 announces three bytes and the view has two, but AC still follows in memory.
  // Code that went by the lead byte alone would read it and keep the text as U+20AC.
  EXPECT_EQ(logging::escape_client_bytes(std::string_view(euro_sign).substr(0, 2)), "\\xE2\\x82");
}

TEST(EscapeClientBytes, EscapesC1ControlsAndTextMoversByteByByte) {
  // These are valid UTF-8, so they must be caught by code point, not by byte: C2 9B decodes to
  // U+009B, the same control as the raw byte 9B. Unescaped, U+202E in the file name row would make
  // evil, then txt.exe, show as evilexe.txt.
  const EscapeCase cases[] = {
      {"first C1 control", "\xc2\x80", "\\xC2\\x80"},
      {"CSI as UTF-8",
       "\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},
      {"last C1 control", "\xc2\x9f", "\\xC2\\x9F"},
      {"right-to-left override in a name", "evil\xe2\x80\xaetxt.exe", "evil\\xE2\\x80\\xAEtxt.exe"},
      {"left-to-right embedding", "\xe2\x80\xaa", "\\xE2\\x80\\xAA"},
      {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f",
       "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},
      {"Arabic letter mark", "\xd8\x9c", "\\xD8\\x9C"},
      {"first and last isolate", "\xe2\x81\xa6\xe2\x81\xa9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"line separator cannot start a forged line", "x\xe2\x80\xa8+evil", "x\\xE2\\x80\\xA8+evil"},
      {"paragraph separator", "\xe2\x80\xa9", "\\xE2\\x80\\xA9"},
  };
  expect_escapes(std::begin(cases), std::end(cases));
}

// Names that differ only by characters that draw nothing must not read alike in the log.
TEST(EscapeClientBytes, EscapesInvisibleCodePointsByteByByte) {
  // Only the invisible code point is escaped, and what is drawn around it stays: the two emoji
  // keep their bytes while the U+200D between them becomes \xE2\x80\x8D. The last row, U+E0FFF,
  // ends its range; the next code point, U+E1000, is among the kept ones above.
  const EscapeCase cases[] = {
      {"zero-width space in a name", "a\xe2\x80\x8b.txt", "a\\xE2\\x80\\x8B.txt"},
      {"soft hyphen",
       "a\xc2\xad"
       "b",
       "a\\xC2\\xADb"},
      {"zero-width non-joiner", "\xe2\x80\x8c", "\\xE2\\x80\\x8C"},
      {"emoji joined by zero-width joiner", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
       "\xf0\x9f\x91\xa9\\xE2\\x80\\x8D\xf0\x9f\x92\xbb"},
      {"word joiner and the last invisible operator", "\xe2\x81\xa0\xe2\x81\xa4",
       "\\xE2\\x81\\xA0\\xE2\\x81\\xA4"},
      {"zero-width no-break space",
       "\xef\xbb\xbf"
       "a.txt",
       "\\xEF\\xBB\\xBFa.txt"},
      {"first and last interlinear annotation mark", "\xef\xbf\xb9\xef\xbf\xbb",
       "\\xEF\\xBF\\xB9\\xEF\\xBF\\xBB"},
      {"first and last tag", "\xf3\xa0\x80\x80\xf3\xa0\x81\xbf",
       "\\xF3\\xA0\\x80\\x80\\xF3\\xA0\\x81\\xBF"},
      {"combining grapheme joiner in a name", "a\xcd\x8f.txt", "a\\xCD\\x8F.txt"},
      {"emoji presentation selector after a heart", "\xe2\x9d\xa4\xef\xb8\x8f",
       "\xe2\x9d\xa4\\xEF\\xB8\\x8F"},
      {"Hangul filler", "\xe3\x85\xa4", "\\xE3\\x85\\xA4"},
      {"Mongolian vowel separator", "\xe1\xa0\x8e", "\\xE1\\xA0\\x8E"},
      {"deprecated format controls", "\xe2\x81\xaa\xe2\x81\xaf", "\\xE2\\x81\\xAA\\xE2\\x81\\xAF"},
      {"shorthand format control", "\xf0\x9b\xb2\xa0", "\\xF0\\x9B\\xB2\\xA0"},
      {"last of the ignorables after the tags", "\xf3\xa0\xbf\xbf", "\\xF3\\xA0\\xBF\\xBF"},
  };
  expect_escapes(std::begin(cases), std::end(cases));
}

}  // namespace
