// Reading the SYMBOL argument.
#include "client/symbol_argument.h"

#include <charconv>

namespace client {

std::optional<unsigned char> parse_symbol(std::string_view text) {
  if (text.size() == 1) return static_cast<unsigned char>(text[0]);
  if (text.size() == 2 && text[0] == '\\') {
    switch (text[1]) {
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case '0':
        return '\0';
      case '\\':
        return '\\';
      default:
        return std::nullopt;
    }
  }
  if (text.size() >= 3 && text.size() <= 4 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
    if (error == std::errc() && stop == end) return static_cast<unsigned char>(value);
  }
  return std::nullopt;
}

}  // namespace client
