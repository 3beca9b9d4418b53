// Counts in ranges on several threads: the ranges' tallies joined as one reader's, files that
// change while they are read, a count stopped at its first no with its helpers, and the bound on
// helper threads.
#include "counting/range_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "counting/symbol_counter.h"
#include "counting/text_mode.h"
#include "platform/file.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/console_capture.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace {

using counting::count_symbol;
using test_support::Bytes;
using test_support::count_and_log;
using test_support::free_slots;
using test_support::large_zero_file_size;
using test_support::random_text;
using test_support::ranges_of;
using test_support::reference_count;
using test_support::stopped_line;
using test_support::threads_at_rest;
using test_support::threads_in_process;
using test_support::wanted_for;

constexpr unsigned char cr = counting::carriage_return;
constexpr unsigned char lf = counting::line_feed;
constexpr unsigned char end_of_data = counting::end_of_data;

std::string text_of(std::span<const unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

const Bytes& every_symbol() {
  static const Bytes symbols = [] {
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<unsigned char>(i);
    return all;
  }();
  return symbols;
}

// The symbols whose counts the borders between ranges can change, and two plain ones. Counting
// in ranges starts a thread per range, so the files that only move a 0x1A around are counted for
// these alone.
const Bytes deciding_symbols = {cr, lf, end_of_data, 'e', 0x00, 0xFF};

// The count of each of `symbols`, by the counter in one piece or in ranges and by the byte reader,
// on the open `file` that holds `bytes` now. The counter is given `size_at_open` as the file's
// size when it was opened, since the file may have changed since.
void expect_counts_agree(const platform::File& file, std::uintmax_t size_at_open,
                         std::span<const unsigned char> bytes,
                         const counting::CountSettings& settings, const Bytes& symbols) {
  for (const unsigned char symbol : symbols) {
    ASSERT_TRUE(test_support::rewind_file(file));  // read in one piece, the file is read on
    ASSERT_EQ(counting::count_open_file(file, size_at_open, symbol, {}, settings).symbols,
              reference_count(bytes, symbol))
        << "symbol " << int{symbol};
  }
}

// The file's bytes with a CR LF pair on every border between two ranges: the CR the last byte of
// one range, the LF the first byte of the next.
Bytes text_with_pairs_on_borders(std::mt19937& random, size_t size, int ranges) {
  Bytes bytes = random_text(random, size, 'e');
  for (int i = 1; i < ranges; ++i) {
    const auto border = static_cast<size_t>(counting::range_start(size, ranges, i));
    if (border == 0 || border >= size) continue;
    bytes[border - 1] = cr;
    bytes[border] = lf;
  }
  return bytes;
}

TEST(CountSymbol, AgreesWithTheByteReaderWhenCountedInRanges) {
  std::mt19937 random(5);
  test_support::TempDir dir;
  const std::string path = dir.file("f.bin");
  for (const int ranges : {2, 3, counting::most_ranges}) {
    SCOPED_TRACE(std::to_string(ranges) + " ranges");
    counting::HelperSlots slots(ranges - 1);
    const counting::CountSettings in_ranges = ranges_of(ranges, slots);
    // Sizes the ranges don't divide; ranges read in more than one block; fewer bytes than ranges,
    // so that some ranges are empty, and CR LF pairs lie across an empty range.
    const size_t ordinary_size = 1001;
    const Bytes ordinary = text_with_pairs_on_borders(random, ordinary_size, ranges);
    struct File {
      std::string name;
      Bytes bytes;
      const Bytes& symbols = every_symbol();
    };
    std::vector<File> files = {
        {"ordinary", ordinary},
        {"more than a block to a range",
         text_with_pairs_on_borders(random, (counting::large_block_size + 3) * ranges + 5, ranges),
         deciding_symbols},
    };
    for (size_t size = 1; size < static_cast<size_t>(ranges); ++size) {
      Bytes pairs(size);
      for (size_t i = 0; i < size; ++i) pairs[i] = i % 2 == 0 ? cr : lf;
      files.push_back({std::to_string(size) + " bytes of CR LF", pairs, deciding_symbols});
    }
    // A 0x1A in each range in turn: at its first byte (right after a border CR, and after some
    // other byte), in its middle, at its last byte (in place of a border CR).
    for (int i = 0; i < ranges; ++i) {
      const auto begin = static_cast<size_t>(counting::range_start(ordinary_size, ranges, i));
      const auto end = static_cast<size_t>(counting::range_start(ordinary_size, ranges, i + 1));
      const std::string in_range = " in range " + std::to_string(i);
      File first{"0x1A first" + in_range, ordinary, deciding_symbols};
      first.bytes[begin] = end_of_data;
      files.push_back(first);
      if (begin > 0) {
        File after_other{"0x1A first, after a plain byte" + in_range, first.bytes,
                         deciding_symbols};
        after_other.bytes[begin - 1] = 'x';
        files.push_back(after_other);
      }
      File middle{"0x1A in the middle" + in_range, ordinary, deciding_symbols};
      middle.bytes[(begin + end) / 2] = end_of_data;
      files.push_back(middle);
      File last{"0x1A last" + in_range, ordinary, deciding_symbols};
      last.bytes[end - 1] = end_of_data;
      files.push_back(last);
    }

    for (const File& f : files) {
      SCOPED_TRACE(f.name);
      dir.write("f.bin", text_of(f.bytes));
      const platform::File file = platform::open_regular_file(path.c_str()).file;
      ASSERT_TRUE(file);
      expect_counts_agree(file, f.bytes.size(), f.bytes, in_ranges, f.symbols);
    }
  }
}

// The file changes between the moment its size is taken and its reading: it is read as it is
// then, to its end, in one piece and in ranges alike.
TEST(CountSymbol, ReadsAFileThatShrankOrGrewToItsEndAsItIsThen) {
  std::mt19937 random(6);
  test_support::TempDir dir;
  const std::string path = dir.file("f.bin");
  const size_t planned_size = 1001;
  for (const int ranges : {1, 2, 3, counting::most_ranges}) {
    SCOPED_TRACE(std::to_string(ranges) + " ranges");
    counting::HelperSlots slots(ranges - 1);
    const counting::CountSettings in_ranges = ranges_of(ranges, slots);
    const auto second_range = static_cast<size_t>(counting::range_start(planned_size, ranges, 1));
    struct Case {
      std::string name;
      size_t size_now;
    };
    const Case cases[] = {
        {"shrank into the first range", second_range / 2},
        {"shrank to just after a border CR", second_range},
        {"shrank to nothing", 0},
        {"shrank by one byte", planned_size - 1},
        {"grew by a byte", planned_size + 1},
        {"grew by a few blocks", planned_size + 3 * counting::large_block_size + 7},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Bytes bytes =
          text_with_pairs_on_borders(random, std::max(planned_size, c.size_now), ranges);
      const std::span<const unsigned char> now = std::span(bytes).first(c.size_now);
      // The file as it was opened, and its size then...
      dir.write("f.bin", text_of(std::span(bytes).first(planned_size)));
      const platform::File file = platform::open_regular_file(path.c_str()).file;
      ASSERT_TRUE(file);
      // ...and as it is when it is read.
      dir.write("f.bin", text_of(now));
      expect_counts_agree(file, planned_size, now, in_ranges, deciding_symbols);
    }
  }
}

// Counts at once from many threads, which share fewer helper slots than they would take: each
// count splits into as many ranges as it got slots for, and every answer is right.
TEST(CountSymbol, CountsRightWhileManyCountsShareAFewHelpers) {
  std::mt19937 random(7);
  test_support::TempDir dir;
  const int ranges = counting::most_ranges;
  const Bytes bytes =
      text_with_pairs_on_borders(random, 3 * counting::large_block_size + 11, ranges);
  const std::string path = dir.write("f.bin", text_of(bytes));
  constexpr int helper_slots = 3;
  counting::HelperSlots slots(helper_slots);
  const counting::CountSettings settings = ranges_of(ranges, slots);

  constexpr int counting_threads = 6;
  std::vector<std::thread> threads;
  std::vector<int> wrong_counts(counting_threads);
  for (int t = 0; t < counting_threads; ++t) {
    threads.emplace_back([&, t] {
      for (int symbol = t; symbol < 256; symbol += counting_threads) {
        // A count without helpers reads the file on from its position: one open for each count.
        const platform::File file = platform::open_regular_file(path.c_str()).file;
        const auto s = static_cast<unsigned char>(symbol);
        if (counting::count_open_file(file, bytes.size(), s, {}, settings).symbols !=
            reference_count(bytes, s)) {
          ++wrong_counts[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < counting_threads; ++t) {
    EXPECT_EQ(wrong_counts[t], 0) << "thread " << t;
  }
  EXPECT_EQ(free_slots(slots), helper_slots);
}

// In ranges, the calling thread asks as it reads its own range, and a no stops its helper too.
TEST(CountSymbol, StopsARangeCountAtTheFirstNo) {
  test_support::TempDir dir;
  const std::string file_name = dir.write_zeros("zeros.bin", large_zero_file_size);
  const platform::File file = platform::open_regular_file(file_name.c_str()).file;
  ASSERT_TRUE(file);
  counting::HelperSlots slots(1);
  struct Case {
    const char* name;
    int yes_answers;
    counting::CountResult returned;
  };
  const Case cases[] = {
      {"no at once", 0, test_support::abandoned},
      {"no after three yes", 3, test_support::abandoned},
      {"wanted to the end", std::numeric_limits<int>::max(),
       test_support::counted(large_zero_file_size)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    const auto [count, log] =
        count_and_log(file_name, 0x00, wanted_for(c.yes_answers, asked), ranges_of(2, slots));
    EXPECT_EQ(count, c.returned);
    EXPECT_EQ(log, c.returned == test_support::abandoned
                       ? stopped_line(file_name)
                       : "(Server): file:" + file_name +
                             ", symbols = " + std::to_string(large_zero_file_size) + "\n");
    // What the helper had read by then is counted as well.
    asked = 0;
    const counting::FileCount counted = counting::count_open_file(
        file, large_zero_file_size, 0x00, wanted_for(c.yes_answers, asked), ranges_of(2, slots));
    if (c.returned == test_support::abandoned) {
      EXPECT_TRUE(counted.abandoned);
      EXPECT_EQ(asked, c.yes_answers + 1);
      EXPECT_GE(counted.symbols, asked * std::int64_t{counting::still_wanted_interval});
      EXPECT_LT(counted.symbols, large_zero_file_size);
    } else {
      EXPECT_GE(asked, 1);
      EXPECT_EQ(counted.symbols, large_zero_file_size);
    }
    EXPECT_EQ(free_slots(slots), 1);
  }
}

// A huge file of zeros, as a hole, that takes far longer to read than any of these tests runs.
constexpr std::uintmax_t endless_file_size = std::uintmax_t{64} << 30;

// The last range reads on past its planned end to the end of the file: here, far past it. The
// calling thread has read its own small range long before and waits; while it waits it asks, and
// its no stops the helper.
TEST(CountSymbol, AsksWhileWaitingForHelpersAndTheirRangesStopAtANo) {
  test_support::TempDir dir;
  const std::string file_name = dir.write_zeros("endless.bin", endless_file_size);
  const platform::File file = platform::open_regular_file(file_name.c_str()).file;
  ASSERT_TRUE(file);
  counting::HelperSlots slots(1);
  for (const int yes_answers : {0, 2}) {
    SCOPED_TRACE("yes answers: " + std::to_string(yes_answers));
    int asked = 0;
    // Planned as if the file had been 2 MiB when it was opened: the calling thread reads 1 MiB,
    // less than an interval, so it asks only while it waits.
    const counting::FileCount counted = counting::count_open_file(
        file, 2 << 20, 0x00, wanted_for(yes_answers, asked), ranges_of(2, slots));
    EXPECT_TRUE(counted.abandoned);
    EXPECT_EQ(asked, yes_answers + 1);
    EXPECT_GE(counted.symbols, std::int64_t{counting::still_wanted_interval});
    EXPECT_LT(counted.symbols, endless_file_size) << "the helper read on to the end";
    EXPECT_EQ(free_slots(slots), 1);
  }
}

// However a count in ranges ends, an exception from still_wanted included, its helpers are
// stopped and joined and their slots given back.
TEST(CountSymbol, GivesHelperSlotsBackWhenStillWantedThrows) {
  test_support::TempDir dir;
  const std::string file_name = dir.write_zeros("endless.bin", endless_file_size);
  counting::HelperSlots slots(1);
  for (const int yes_answers : {0, 2}) {
    SCOPED_TRACE("yes answers: " + std::to_string(yes_answers));
    int asked = 0;
    const auto throws_instead_of_no = [&asked, yes_answers] {
      if (++asked > yes_answers) throw std::runtime_error("no longer wanted");
      return true;
    };
    EXPECT_THROW(static_cast<void>(count_symbol(file_name.c_str(), 0x00, throws_instead_of_no,
                                                ranges_of(2, slots))),
                 std::runtime_error);
    EXPECT_EQ(asked, yes_answers + 1);
    EXPECT_EQ(free_slots(slots), 1);
  }
}

// Many large counts at once share a few helper slots. Each calling thread, once it has read an
// interval, waits in still_wanted until all of them have; by then every helper any count has
// started is still reading (the file is far too large to finish), so the threads the process has
// show how many helpers run at once. Then each answers no, which ends the counts.
TEST(CountSymbol, RunsNoMoreHelpersAtOnceThanThereAreSlots) {
  if (threads_in_process() < 1) GTEST_SKIP() << "/proc/self/status shows no thread count here";
  test_support::TempDir dir;
  const std::string file_name = dir.write_zeros("endless.bin", endless_file_size);
  constexpr int counts = 6;
  constexpr int helper_slots = 3;
  counting::HelperSlots slots(helper_slots);

  std::mutex mutex;
  std::condition_variable all_asking;
  int asking = 0;
  long most_threads = 0;
  const auto wait_for_all_then_say_no = [&] {
    std::unique_lock lock(mutex);
    ++asking;
    all_asking.notify_all();
    // Bounded, so that a count that never asks fails the test instead of hanging it.
    EXPECT_TRUE(
        all_asking.wait_for(lock, std::chrono::seconds(60), [&] { return asking >= counts; }));
    most_threads = std::max(most_threads, threads_in_process());
    return false;
  };

  test_support::ConsoleCapture console;
  const long threads_before = threads_at_rest();
  std::vector<counting::CountResult> returned(counts);
  std::vector<std::thread> counting_threads;
  for (int i = 0; i < counts; ++i) {
    counting_threads.emplace_back([&, i] {
      returned[i] = count_symbol(file_name.c_str(), 0x00, wait_for_all_then_say_no,
                                 ranges_of(counting::most_ranges, slots));
    });
  }
  for (std::thread& thread : counting_threads) thread.join();

  for (const counting::CountResult& result : returned) EXPECT_EQ(result, test_support::abandoned);
  // No more helpers than there are slots, and every slot taken: the first count took what it could.
  EXPECT_EQ(most_threads, threads_before + counts + helper_slots);
  EXPECT_EQ(free_slots(slots), helper_slots);
}

}  // namespace
