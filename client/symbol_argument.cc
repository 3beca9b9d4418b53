// Reading the SYMBOL argument, and the question that FILE and SYMBOL ask.
#include "client/symbol_argument.h"

#include <charconv>

#include "client/command_line.h"

namespace client {

// A single character stands for itself, even a lone backslash or the digit 0; the zero byte has to
// be written \0 or 0x00.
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
  // The length allows one or two hex digits, so the value can't exceed 255 and the cast loses
  // nothing: 0x0A gives 10, 0xff gives 255.
  if (text.size() >= 3 && text.size() <= 4 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
    // Requiring the parse to stop at the end refuses text such as 0x1g, where only the 1 is a
    // digit.
    if (error == std::errc() && stop == end) return static_cast<unsigned char>(value);
  }
  return std::nullopt;
}

bool names_a_root(std::string_view file_name) {
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!file_name.empty() && is_separator(file_name[0])) return true;
  // The separator after the colon is required: C:/f counts, while C:f does not.
  return file_name.size() >= 3 && is_letter(file_name[0]) && file_name[1] == ':' &&
         is_separator(file_name[2]);
}

std::optional<Question> question_from_operands(std::string_view program,
                                               const std::vector<std::string>& operands) {
  // Needs two operands; at() throws when there are fewer.
  Question question{operands.at(0)};
  const auto symbol = parse_symbol(operands.at(1));
  if (!symbol) {
    usage_error(program, "bad SYMBOL '" + operands[1] + "'; " + std::string(symbol_forms));
    return std::nullopt;
  }
  question.symbol = *symbol;
  // Checked once the symbol is known to be good, so a command line with both wrong reports only
  // SYMBOL.
  if (const std::string problem = check_question(question); !problem.empty()) {
    usage_error(program, problem);
    return std::nullopt;
  }
  return question;
}

}  // namespace client
