// The parts of system.h that are the same everywhere.
#include "tests/support/system.h"

namespace test_support {

// Converts text between "\n" and the line end that native_line_end() names, in one pass from front
// to back.
std::string with_native_line_ends(std::string_view text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += native_line_end();
    } else {
      converted += c;
    }
  }
  return converted;
}

std::string without_native_line_ends(std::string_view text) {
  const std::string_view line_end = native_line_end();
  if (line_end == "\n") return std::string(text);
  std::string converted;
  for (std::size_t at = 0; at < text.size();) {
    // Only a complete line end is replaced: where that is "\r\n", "a\r\nb\r" becomes "a\nb\r", the
    // lone "\r" kept.
    if (text.substr(at).starts_with(line_end)) {
      converted += '\n';
      at += line_end.size();
    } else {
      converted += text[at++];
    }
  }
  return converted;
}

}  // namespace test_support
