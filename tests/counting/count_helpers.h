// Small helpers shared by the counter's tests: a plain reference reader, random text, and the
// settings that choose how a file is read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "counting/range_count.h"
#include "counting/reading.h"
#include "counting/symbol_counter.h"
#include "counting/text_mode.h"
#include "platform/served_folder.h"
#include "tests/counting/reference_count.h"
#include "tests/support/console_capture.h"

// Two results are alike when they say the same: the same count, abandoned, or can't-open for the
// same reason, whatever the system's number. So that EXPECT_EQ compares them and prints them.
namespace counting {

inline bool operator==(const CountResult& a, const CountResult& b) {
  if (a.outcome != b.outcome) return false;
  if (a.outcome == CountResult::Outcome::counted) return a.symbols == b.symbols;
  return a.outcome != CountResult::Outcome::cant_open || a.cant_open == b.cant_open;
}

inline void PrintTo(const CountResult& result, std::ostream* out) {
  switch (result.outcome) {
    case CountResult::Outcome::counted:
      *out << result.symbols;
      return;
    case CountResult::Outcome::abandoned:
      *out << "abandoned";
      return;
    case CountResult::Outcome::cant_open:
      *out << "can't open, reason " << static_cast<int>(result.cant_open) << ", system error "
           << result.system_error;
      return;
  }
}

}  // namespace counting

namespace test_support {

// The results count_symbol gives, to expect.
inline counting::CountResult counted(std::int64_t symbols) {
  return {.outcome = counting::CountResult::Outcome::counted, .symbols = symbols};
}
inline constexpr counting::CountResult abandoned{.outcome =
                                                     counting::CountResult::Outcome::abandoned};
inline counting::CountResult cant_open(counting::CantOpen why) {
  return {.outcome = counting::CountResult::Outcome::cant_open, .cant_open = why};
}

using Bytes = std::vector<unsigned char>;

// Random bytes, about a third of them CR or LF and a tenth the symbol; no 0x1A unless placed.
inline Bytes random_text(std::mt19937& random, size_t size, unsigned char symbol) {
  Bytes bytes(size);
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (unsigned char& b : bytes) {
    const int p = pick(random);
    b = p < 16   ? counting::carriage_return
        : p < 32 ? counting::line_feed
        : p < 42 ? symbol
                 : static_cast<unsigned char>(any_byte(random));
    if (b == counting::end_of_data) b = ' ';
  }
  return bytes;
}

// A file of zeros that takes a while to count: many still_wanted_interval's.
inline constexpr std::uintmax_t large_zero_file_size = 64 << 20;

// Settings under which every file is read by the calling thread alone, from start to end.
inline counting::CountSettings sequential_reading() {
  counting::CountSettings settings;
  settings.max_ranges = 1;
  return settings;
}

// Settings under which every file, however small, is split into up to `ranges` ranges, with
// helper threads from `slots`.
inline counting::CountSettings ranges_of(int ranges, counting::HelperSlots& slots) {
  counting::CountSettings settings;
  settings.range_threshold = 0;
  settings.max_ranges = ranges;
  settings.helper_slots = &slots;
  return settings;
}

// How many of `slots` are free, found as a count finds them: by taking all it can (given back here
// at once). Only while no count runs on them.
inline int free_slots(counting::HelperSlots& slots) {
  const int taken = slots.take(std::numeric_limits<int>::max());
  slots.give_back(taken);
  return taken;
}

// A still_wanted that answers true to its first `yes_answers` calls and false from then on, and
// counts the calls in `asked`.
inline counting::StillWanted wanted_for(int yes_answers, int& asked) {
  return [yes_answers, &asked] { return ++asked <= yes_answers; };
}

// The counter's line for a count stopped because its client has gone: never a number, which would
// read as a finished count.
inline std::string stopped_line(const std::string& file_name) {
  return "(Server): file:" + file_name + ", count stopped: the client has gone\n";
}

// What count_symbol returned for a file, and what it logged meanwhile.
struct LoggedCount {
  counting::CountResult returned;
  std::string log;
};

// Counts `symbol` in `file_name` with count_symbol, its console caught.
inline LoggedCount count_and_log(const std::string& file_name, unsigned char symbol,
                                 const counting::StillWanted& still_wanted = {},
                                 const counting::CountSettings& settings = {}) {
  ConsoleCapture console;
  LoggedCount logged;
  logged.returned = counting::count_symbol(file_name.c_str(), symbol, still_wanted, settings);
  logged.log = console.text();
  return logged;
}

// The counter's line for a name turned away because it leads outside the served folder.
inline std::string outside_line(const std::string& file_name) {
  return "(Server): file:" + file_name + ", outside the served folder\n";
}

// Counts `symbol` in `file_name` beneath `served` with count_symbol, its console caught.
inline LoggedCount count_beneath(const platform::ServedFolder& served, const std::string& file_name,
                                 unsigned char symbol) {
  counting::CountSettings settings;
  settings.served_folder = &served;
  return count_and_log(file_name, symbol, {}, settings);
}

// What counting a name beneath the served folder should give.
enum class Beneath {
  counted,  // the file's own count, and its counter line
  refused,  // can't open, nothing logged: refused as it is without a served folder
  outside,  // can't open as outside the served folder, and logged so
};

// A name to count beneath the served folder, and what it should give.
struct BeneathCase {
  std::string name;
  Beneath expected;
  std::int64_t count = 0;  // for `counted`
};

// Counts `symbol` in each case's name beneath `served`, and checks the answer and the log against
// what the case expects.
inline void expect_beneath(const platform::ServedFolder& served,
                           const std::vector<BeneathCase>& cases, unsigned char symbol) {
  for (const BeneathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [returned, log] = count_beneath(served, c.name, symbol);
    switch (c.expected) {
      case Beneath::counted:
        EXPECT_EQ(returned, counted(c.count));
        EXPECT_EQ(log,
                  "(Server): file:" + c.name + ", symbols = " + std::to_string(c.count) + "\n");
        break;
      case Beneath::refused:
        EXPECT_EQ(returned.outcome, counting::CountResult::Outcome::cant_open);
        EXPECT_NE(returned.cant_open, counting::CantOpen::outside_served_folder);
        EXPECT_EQ(log, "");
        break;
      case Beneath::outside:
        EXPECT_EQ(returned, cant_open(counting::CantOpen::outside_served_folder));
        EXPECT_EQ(log, outside_line(c.name));
        break;
    }
  }
}

// In the served folder `files` (its path, whose names are joined with `separator`), swaps the
// folder `sub` back and forth, by renames, with the link `parked_link` that leads outside, while
// this thread counts `symbol` through each of `names` for a second: every answer must be
// `inside_count` or can't-open, never the outside file's. Prints how many answers came, and how
// many of them were the inside count.
inline void expect_no_count_outside_while_swapping(const platform::ServedFolder& served,
                                                   const std::string& files, char separator,
                                                   std::span<const char* const> names,
                                                   unsigned char symbol,
                                                   std::int64_t inside_count) {
  const auto in_files = [&](const char* name) { return files + separator + name; };
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ignored;
    while (!stop.load(std::memory_order_relaxed)) {
      std::filesystem::rename(in_files("sub"), in_files("parked_folder"), ignored);
      std::filesystem::rename(in_files("parked_link"), in_files("sub"), ignored);
      std::filesystem::rename(in_files("sub"), in_files("parked_link"), ignored);
      std::filesystem::rename(in_files("parked_folder"), in_files("sub"), ignored);
    }
  });
  int answers = 0;
  int inside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    for (const char* name : names) {
      const counting::CountResult result = count_beneath(served, name, symbol).returned;
      ++answers;
      if (result == counted(inside_count)) ++inside;
      if (result != counted(inside_count) &&
          result.outcome != counting::CountResult::Outcome::cant_open) {
        ADD_FAILURE() << name << " was answered " << testing::PrintToString(result);
      }
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(answers, 0);
  std::printf("%d answers, %d of them the inside count\n", answers, inside);
}

// Expects count_symbol to turn `file_name` away for `why`, with nothing logged.
inline void expect_cant_open(const std::string& file_name, counting::CantOpen why) {
  SCOPED_TRACE(file_name);
  const LoggedCount logged = count_and_log(file_name, 'e');
  EXPECT_EQ(logged.returned, cant_open(why));
  EXPECT_EQ(logged.log, "");
}

}  // namespace test_support
