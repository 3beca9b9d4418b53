// The log's escaping policy: how bytes a client sent are shown in a log line (see escaping.h).
#include "log/escaping.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_name_text.h"

namespace logging {
namespace {

// One UTF-8 sequence read from the front of some text: its code point and how many bytes it
// takes, or a length of 0 when the text does not start with a valid, shortest-form sequence.
struct Utf8Sequence {
  char32_t code_point;
  size_t length;
};

constexpr unsigned char continuation_low = 0x80;
constexpr unsigned char continuation_high = 0xBF;
constexpr unsigned char continuation_bits = 0x3F;

// Reads the sequence at the front of `text`, whose first byte is 0x80 or above. Only the byte
// ranges of well-formed UTF-8 are accepted: the narrower second-byte ranges after E0, ED, F0 and
// F4 are what turn away overlong forms, UTF-16 surrogates and code points above U+10FFFF.
Utf8Sequence read_utf8_sequence(std::string_view text) {
  constexpr Utf8Sequence not_utf8 = {0, 0};
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  char32_t code_point = 0;
  unsigned char second_low = continuation_low;
  unsigned char second_high = continuation_high;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;   // below: overlong forms of U+0000-U+07FF
    if (lead == 0xED) second_high = 0x9F;  // above: surrogates U+D800-U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;   // below: overlong forms of U+0000-U+FFFF
    if (lead == 0xF4) second_high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return not_utf8;  // a continuation byte, or C0, C1 or F5-FF, which never start one
  }
  if (text.size() < length) return not_utf8;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned char low = i == 1 ? second_low : continuation_low;
    const unsigned char high = i == 1 ? second_high : continuation_high;
    if (byte < low || byte > high) return not_utf8;
    code_point = (code_point << 6) | (byte & continuation_bits);
  }
  return {code_point, length};
}

// Code points that are valid text but must not reach a terminal as they are. The C1 controls
// (U+0080-U+009F) include CSI, which a terminal may act on as it does on ESC [. The others draw
// nothing yet move or reorder the text around them: line and paragraph separators can break a
// line in a viewer, so one log line could pass for two, and bidirectional overrides, embeddings,
// isolates and marks can make a name read in another order than it has ("evil<U+202E>txt.exe"
// shown as "evilexe.txt").
bool is_escaped_code_point(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) ||      // C1 controls
         code_point == 0x2028 || code_point == 0x2029 ||    // line and paragraph separators
         code_point == 0x061C ||                            // Arabic letter mark
         code_point == 0x200E || code_point == 0x200F ||    // left-to-right, right-to-left marks
         (code_point >= 0x202A && code_point <= 0x202E) ||  // embeddings, pop, overrides
         (code_point >= 0x2066 && code_point <= 0x2069);    // isolates
}

// Unicode's Default_Ignorable_Code_Point set (DerivedCoreProperties.txt, Unicode 15.0): code points
// that draw nothing where a font has no glyph for them, as most don't. A test checks the table
// against the file the system has.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
constexpr CodePointRange default_ignorable_code_points[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
    {0x200B, 0x200F},    // zero-width space, joiners, marks
    {0x202A, 0x202E},    // embeddings, pop, overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates, deprecated format controls
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors, U+FE0F (emoji presentation) among them
    {0xFEFF, 0xFEFF},    // zero-width no-break space
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFF8},    // unassigned
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0000, 0xE0FFF},  // tags, variation selectors supplement, unassigned
};

// Code points that draw nothing at all, so that two names that differ only by them read alike in
// the log ("a.txt", and "a" U+200B ".txt"): each is shown as its escaped bytes instead. The
// default-ignorable ones, and the interlinear annotation marks, which draw nothing either. Joiners,
// variation selectors and tags among them are parts of many emoji, which the log then shows
// spelled out.
bool is_invisible_code_point(char32_t code_point) {
  return is_default_ignorable(code_point) ||
         (code_point >= 0xFFF9 && code_point <= 0xFFFB);  // interlinear annotation
}

// A backslash from the client is logged as itself (so a Windows name reads C:\dir\a.txt), except
// where a reader would take it for the start of an escape: before an x, and before a byte that is
// written as an escape (\x5C\x0A, never \\x0A). Called before the next byte is written, it turns
// a backslash that the escaped text now ends with into \x5C (an escape ends in a hex digit).
void escape_backslash_before_escape(std::string& escaped) {
  if (!escaped.empty() && escaped.back() == '\\') escaped.replace(escaped.size() - 1, 1, "\\x5C");
}

// The ASCII controls: a client's line feed could start a forged log line, its ESC a terminal
// escape.
bool is_ascii_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Appends `byte` as \xNN.
void append_hex_byte(std::string& escaped, unsigned char byte) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  escaped += "\\x";
  escaped += hex_digits[byte >> 4];
  escaped += hex_digits[byte & 0x0F];
}

void append_escaped_byte(std::string& escaped, unsigned char byte) {
  escape_backslash_before_escape(escaped);
  append_hex_byte(escaped, byte);
}

}  // namespace

bool is_default_ignorable(char32_t code_point) noexcept {
  for (const CodePointRange& range : default_ignorable_code_points) {
    if (code_point < range.first) return false;  // the ranges are in order
    if (code_point <= range.last) return true;
  }
  return false;
}

std::string escape_client_bytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (is_ascii_control(byte)) {
        append_escaped_byte(escaped, byte);
      } else {
        if (byte == 'x' || byte == 'X') escape_backslash_before_escape(escaped);
        escaped += text[at];
      }
      ++at;
      continue;
    }
    const Utf8Sequence sequence = read_utf8_sequence(text.substr(at));
    if (sequence.length == 0) {
      // Not UTF-8: this byte alone is escaped, and reading starts again at the next one.
      append_escaped_byte(escaped, byte);
      ++at;
      continue;
    }
    if (is_escaped_code_point(sequence.code_point) ||
        is_invisible_code_point(sequence.code_point)) {
      for (size_t i = 0; i < sequence.length; ++i) {
        append_escaped_byte(escaped, static_cast<unsigned char>(text[at + i]));
      }
    } else {
      escaped.append(text.substr(at, sequence.length));
    }
    at += sequence.length;
  }
  return escaped;
}

std::string escape_control_bytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_control(byte)) {
      append_hex_byte(escaped, byte);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string escape_file_name(std::string_view name) {
  if (const std::optional<std::string> text = platform::file_name_text(name)) {
    return escape_client_bytes(*text);
  }
  // Not text in the system's code page: ASCII stays as it is (every ANSI code page has it), and
  // each other byte is written as \xNN, never read as UTF-8 it is not. Each piece is the ASCII up
  // to one such byte, which alone is never valid UTF-8, so the escaping sees it next to the ASCII
  // before it.
  std::string escaped;
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t end = at;
    while (end < name.size() && static_cast<unsigned char>(name[end]) < 0x80) ++end;
    if (end < name.size()) ++end;  // the byte that is not ASCII
    escaped += escape_client_bytes(name.substr(at, end - at));
    at = end;
  }
  return escaped;
}

}  // namespace logging
