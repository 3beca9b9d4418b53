// The length-field reader against a plain reading of the same rules, on any bytes the client may
// send in a field (the dialogue hands it at most two, but any text must be read safely).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/length_field.h"

namespace {

// White space, an optional sign, then digits up to the first other character; 0 without digits.
long reference(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), 100'000'000L);
  }
  return negative ? -value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the dialogue sees a field: the bytes up to the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string_view field(text.c_str());
  const int value = server::read_length_field(field);
  if (value != reference(field)) std::abort();
  if (field.size() <= 2 && (value < -9 || value > 99)) std::abort();
  return 0;
}
