// Small helpers shared by the counter's tests.
#pragma once

#include <string>

#include "counting/symbol_counter.h"

namespace test_support {

// A name buffer holding `name`, as the dialogue hands it to count_symbol.
inline counting::NameBuffer name_buffer_of(const std::string& name) {
  counting::NameBuffer buffer{};
  name.copy(buffer.data(), buffer.size() - 1);
  return buffer;
}

// A still_wanted that answers true to its first `yes_answers` calls and false from then on, and
// counts the calls in `asked`.
inline counting::StillWanted wanted_for(int yes_answers, int& asked) {
  return [yes_answers, &asked] { return ++asked <= yes_answers; };
}

}  // namespace test_support
