// Reading of the client's decimal length fields.
#include "server/length_field.h"

#include <algorithm>

namespace server {
namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int read_length_field(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && is_white_space(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  // The dialogue hands over at most two characters; longer text is read safely all the same,
  // its value held at a bound that no int arithmetic here can pass.
  constexpr int bound = 100'000'000;
  int value = 0;
  for (; i < field.size() && is_digit(field[i]); ++i) {
    value = std::min(value * 10 + (field[i] - '0'), bound);
  }
  return negative ? -value : value;
}

}  // namespace server
