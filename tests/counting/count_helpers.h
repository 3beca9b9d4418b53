// Small helpers shared by the counter's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "counting/symbol_counter.h"
#include "tests/support/console_capture.h"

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

// What count_symbol returned for a file, and what it logged meanwhile.
struct LoggedCount {
  std::int64_t returned = 0;
  std::string log;
};

// Counts `symbol` in `file_name` with count_symbol, its console caught.
inline LoggedCount count_and_log(const std::string& file_name, unsigned char symbol,
                                 const counting::StillWanted& still_wanted = {},
                                 const counting::CountSettings& settings = {}) {
  counting::NameBuffer name = name_buffer_of(file_name);
  ConsoleCapture console;
  LoggedCount counted;
  counted.returned = counting::count_symbol(name, symbol, still_wanted, settings);
  counted.log = console.text();
  return counted;
}

// Expects count_symbol to turn `file_name` away: cant_open returned, the can't-open text left in
// the name buffer, and nothing logged.
inline void expect_cant_open(const std::string& file_name) {
  SCOPED_TRACE(file_name);
  counting::NameBuffer name = name_buffer_of(file_name);
  ConsoleCapture console;
  EXPECT_EQ(counting::count_symbol(name, 'e'), counting::cant_open);
  EXPECT_STREQ(name.data(), ("(Server)Can't open " + file_name + "!").c_str());
  EXPECT_EQ(console.text(), "");
}

}  // namespace test_support
