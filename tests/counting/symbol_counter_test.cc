// The symbol counter: text-mode rules, block boundaries against a byte reader, files that can't be
// opened or change while they are read, counts that are no longer wanted. Counts in ranges are in
// range_count_test.cc.
#include "counting/symbol_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "counting/range_count.h"
#include "counting/text_mode.h"
#include "platform/file.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using counting::count_symbol;
using counting::TextModeTally;
using test_support::Bytes;
using test_support::count_and_log;
using test_support::large_zero_file_size;
using test_support::random_text;
using test_support::ranges_of;
using test_support::reference_count;
using test_support::sequential_reading;
using test_support::stopped_line;
using test_support::wanted_for;

constexpr unsigned char cr = counting::carriage_return;
constexpr unsigned char lf = counting::line_feed;
constexpr unsigned char end_of_data = counting::end_of_data;

TextModeTally tally_of(std::string_view contents, unsigned char symbol, size_t block_size) {
  TextModeTally tally(symbol);
  const auto* bytes = reinterpret_cast<const unsigned char*>(contents.data());
  for (size_t at = 0; at < contents.size(); at += block_size) {
    const size_t size = std::min(block_size, contents.size() - at);
    if (!tally.feed(std::span(bytes + at, size))) break;
  }
  return tally;
}

std::int64_t tally_in_blocks(std::string_view contents, unsigned char symbol, size_t block_size) {
  return tally_of(contents, symbol, block_size).count();
}

struct CountCase {
  const char* name;
  std::string contents;
  unsigned char symbol;
  std::int64_t count;
};

// Contents, symbol and the count the text-mode rules give.
const std::vector<CountCase>& count_cases() {
  static const std::vector<CountCase> cases = {
      {"three e's", "here be e", 'e', 4},
      {"empty file", "", 'e', 0},
      {"CR LF reads as LF: no CR", "a\r\nb\r\n", '\r', 0},
      {"CR LF reads as LF: two LF", "a\r\nb\r\n", '\n', 2},
      {"lone CR kept", "a\rb\r\n", '\r', 1},
      {"CR as last byte kept", "a\r\nb\r", '\r', 1},
      {"CR CR LF keeps the first CR", "\r\r\n", '\r', 1},
      {"CR before end-of-data kept", "a\r\x1a\n", '\r', 1},
      {"LF after end-of-data not read", "a\r\x1a\n", '\n', 0},
      {"bytes after 0x1A not counted",
       "ee\x1a"
       "eee",
       'e', 2},
      {"0x1A itself never counts", "\x1a\x1a", 0x1a, 0},
      {"0x1A first ends everything",
       "\x1a"
       "abc",
       'a', 0},
      {"0xFF counted as a plain byte", "\xff\x01\xff", 0xff, 2},
      {"no 0xFF gives 0", "abc", 0xff, 0},
      {"zero bytes counted", std::string("a\0\0b", 4), 0x00, 2},
      {"LF alone", "x\ny\n\n", '\n', 3},
      {"LF CR is not a pair", "\n\r", '\r', 1},
  };
  return cases;
}

TEST(TextModeTally, FollowsTheReadingRulesWhereverTheBlocksSplit) {
  for (const CountCase& c : count_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tally_in_blocks(c.contents, c.symbol, c.contents.size() + 1), c.count);
    for (size_t block_size = 1; block_size < c.contents.size(); ++block_size) {
      SCOPED_TRACE("block size " + std::to_string(block_size));
      EXPECT_EQ(tally_in_blocks(c.contents, c.symbol, block_size), c.count);
    }
  }
}

// The contents cut in two at every place, each part tallied on its own and the two joined, with and
// without an empty range between them: a CR LF pair cut in two is still one LF, and a 0x1A still
// ends everything after it.
TEST(TextModeTally, JoinsRangesAsOneReaderReadsThem) {
  for (const CountCase& c : count_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view contents = c.contents;
    for (size_t cut = 0; cut <= contents.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const TextModeTally after = tally_of(contents.substr(cut), c.symbol, contents.size() + 1);
      TextModeTally joined = tally_of(contents.substr(0, cut), c.symbol, 1);
      joined.append(after);
      EXPECT_EQ(joined.count(), c.count);

      TextModeTally with_empty_range = tally_of(contents.substr(0, cut), c.symbol, 1);
      with_empty_range.append(TextModeTally(c.symbol));
      with_empty_range.append(after);
      EXPECT_EQ(with_empty_range.count(), c.count);
    }
  }
}

// A range whose file ended before its planned end (the file shrank): the data ends there.
TEST(TextModeTally, EndsTheDataWhereARangeMetTheEndOfTheFile) {
  struct Case {
    const char* name;
    std::string first;  // read up to the end of the file
    std::string later;  // a later range, read before the file shrank
    unsigned char symbol;
    std::int64_t count;
  };
  const Case cases[] = {
      {"later range adds nothing", "ee", "ee", 'e', 2},
      {"CR at the end stays CR", "a\r", "\nb", '\r', 1},
      {"no LF from after the end", "a\r", "\nb", '\n', 0},
      {"empty range at the end", "", "ee", 'e', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextModeTally joined = tally_of(c.first, c.symbol, 1);
    joined.end_data();
    joined.append(tally_of(c.later, c.symbol, 1));
    EXPECT_EQ(joined.count(), c.count);
    EXPECT_TRUE(joined.data_ended());
  }
}

TEST(TextModeTally, CountsPastTheRangeOf32Bits) {
  const std::vector<unsigned char> block(1 << 20, 'x');
  TextModeTally tally('x');
  const int blocks = 2100;  // 2100 MiB: more than 2^31 occurrences
  for (int i = 0; i < blocks; ++i) ASSERT_TRUE(tally.feed(block));
  EXPECT_EQ(tally.count(), std::int64_t{blocks} << 20);
}

TEST(CountSymbol, CountsFilesAndLogsTheResult) {
  test_support::TempDir dir;
  for (const CountCase& c : count_cases()) {
    SCOPED_TRACE(c.name);
    const auto [count, log] = count_and_log(dir.write("f.txt", c.contents), c.symbol);
    EXPECT_EQ(count, test_support::counted(c.count));
    EXPECT_EQ(log, "(Server): file:" + dir.file("f.txt") +
                       ", symbols = " + std::to_string(c.count) + "\n");
  }
}

TEST(CountSymbol, HandlesPairsAndEndOfDataAroundTheReadBlockBoundary) {
  constexpr size_t block = counting::large_block_size;
  const std::string before(block - 1, 'a');
  struct Case {
    const char* name;
    std::string contents;
    unsigned char symbol;
    std::int64_t count;
  };
  const Case cases[] = {
      {"CR LF straddles: no CR", before + "\r\n", '\r', 0},
      {"CR LF straddles: one LF", before + "\r\n", '\n', 1},
      {"CR ends the block, lone CR follows", before + "\r\r", '\r', 2},
      {"CR ends the block, 0x1A starts the next", before + "\r\x1a\n", '\r', 1},
      {"0x1A starts the next block",
       before + "a\x1a"
                "a",
       'a', block},
      {"pair right after the boundary", before + "a\r\n\r", '\r', 1},
      {"a few blocks", std::string(3 * block + 5, '\n'), '\n', 3 * block + 5},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file_name = dir.write("big.txt", c.contents);
    test_support::ConsoleCapture console;
    EXPECT_EQ(count_symbol(file_name.c_str(), c.symbol), test_support::counted(c.count));
  }
}

TEST(CountSymbol, AnswersCantOpenForWhatIsNotARegularReadableFile) {
  test_support::TempDir dir;
  const std::string long_name = dir.file(std::string(99 - dir.path().size() - 1, 'n'));
  ASSERT_EQ(long_name.size(), 99u);
  struct Case {
    const char* name;
    std::string file_name;
    counting::CantOpen why;
  };
  const Case cases[] = {
      {"missing file", dir.file("x.txt"), counting::CantOpen::not_found},
      {"relative missing file", "x.txt", counting::CantOpen::not_found},
      {"missing folder on the way", dir.file("no/x.txt"), counting::CantOpen::not_found},
      {"a file taken as a folder", dir.write("plain.txt", "e") + "/x.txt",
       counting::CantOpen::not_found},
      {"directory", dir.path(), counting::CantOpen::not_a_regular_file},
      {"99-byte name", long_name, counting::CantOpen::not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::expect_cant_open(c.file_name, c.why);
  }
}

// The counter takes a read that brings less than asked, once it has read the file's size at the
// open, as the end of the file. A file whose size has changed since the open (here: a stale size
// is given) is still read to where it ends now, whether read alone or in ranges; so is one that
// grew to fill a read exactly, where only one more read can find its end.
TEST(CountSymbol, ReadsAFileWhoseSizeChangedSinceTheOpenToWhereItEnds) {
  constexpr std::uintmax_t small = counting::small_block_size;
  constexpr std::uintmax_t large = counting::large_block_size;
  struct Case {
    const char* name;
    std::uintmax_t size_now;
    std::uintmax_t size_at_open;
  };
  const Case cases[] = {
      {"small file unchanged", 13, 13},
      {"small file grew", 20, 13},
      {"small file shrank", 5, 13},
      {"small file shrank to nothing", 0, 13},
      {"grew past a full small block", small + 10, small},
      {"grew past a full large block", large + 10, large},
      {"grew past two full large blocks", 2 * large + 10, 2 * large},
      {"large file shrank", large + 10, 3 * large},
      {"no size reported", 20, 0},
  };
  test_support::TempDir dir;
  counting::HelperSlots slots(1);
  for (const Case& c : cases) {
    for (const bool in_ranges : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_ranges ? ", in ranges" : ""));
      const std::string file_name = dir.write("changed.txt", std::string(c.size_now, 'e'));
      const platform::File file = platform::open_regular_file(file_name.c_str()).file;
      ASSERT_TRUE(file);
      const counting::FileCount counted = counting::count_open_file(
          file, c.size_at_open, 'e', {}, in_ranges ? ranges_of(2, slots) : sequential_reading());
      EXPECT_EQ(counted.symbols, static_cast<std::int64_t>(c.size_now));
      EXPECT_FALSE(counted.abandoned);
    }
  }
}

// A file that grows or shrinks while it is read (between two of its blocks, here from
// still_wanted, which is asked once the read after the first interval has brought its block) is
// read to where it then ends.
TEST(CountSymbol, ReadsAFileThatChangesDuringItsCountToWhereItThenEnds) {
  constexpr std::uintmax_t large = counting::large_block_size;
  // Read when the file changes: the first interval and the block read after it.
  constexpr std::uintmax_t read_first = counting::still_wanted_interval + large;
  struct Case {
    const char* name;
    std::uintmax_t size_at_open;
    std::uintmax_t size_then;  // once `read_first` bytes have been read
  };
  const Case cases[] = {
      {"grows by a few bytes", read_first + 100, read_first + 1100},
      {"grows to fill its last read exactly", read_first + 100, read_first + large},
      {"grows by more than a read", read_first + 100, read_first + 3 * large + 7},
      {"grows when read exactly to its size", read_first, read_first + 100},
      {"shrinks to what has been read", read_first + 100, read_first},
      {"shrinks to less than has been read", read_first + 100, read_first / 2},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeros, and grown by zeros: the count of zero bytes is the count of bytes read.
    const std::string file_name = dir.write_zeros("changing.bin", c.size_at_open);
    const platform::File file = platform::open_regular_file(file_name.c_str()).file;
    ASSERT_TRUE(file);
    const auto change_size = [&] {
      std::filesystem::resize_file(file_name, c.size_then);
      return true;
    };
    const counting::FileCount counted =
        counting::count_open_file(file, c.size_at_open, 0x00, change_size, sequential_reading());
    // What was read before the change stays counted.
    EXPECT_EQ(counted.symbols, static_cast<std::int64_t>(std::max(c.size_then, read_first)));
  }
}

// In ranges, the interval is what all threads of the count have read together: a calling thread
// that waits for its helpers does not ask before then either.
TEST(CountSymbol, NeverAsksWhetherStillWantedBeforeTheFirstIntervalIsRead) {
  test_support::TempDir dir;
  counting::HelperSlots slots(counting::most_ranges - 1);
  const std::string short_file = dir.write_zeros("short.bin", counting::still_wanted_interval - 1);
  struct Case {
    const char* name;
    std::string file_name;
    unsigned char symbol;
    std::int64_t count;
    counting::CountSettings settings;
  };
  const Case cases[] = {
      {"small file", dir.write("small.txt", "here be e"), 'e', 4, counting::CountSettings{}},
      {"one byte short of the interval", short_file, 0x00, counting::still_wanted_interval - 1,
       counting::CountSettings{}},
      {"one byte short of the interval, in ranges", short_file, 0x00,
       counting::still_wanted_interval - 1, ranges_of(counting::most_ranges, slots)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    EXPECT_EQ(count_and_log(c.file_name, c.symbol, wanted_for(0, asked), c.settings).returned,
              test_support::counted(c.count));
    EXPECT_EQ(asked, 0);
  }
}

// A file that ends exactly where a question would be due has been read whole by then: it is
// answered, whatever still_wanted would say, and still_wanted is not asked about it.
TEST(CountSymbol, AnswersACountThatHasReadEverythingWithoutAsking) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::uintmax_t size;
    int yes_answers;
    int asked;
  };
  const Case cases[] = {
      {"exactly one interval", counting::still_wanted_interval, 0, 0},
      {"exactly two intervals, asked once between them", 2 * counting::still_wanted_interval, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file_name = dir.write_zeros("exact.bin", c.size);
    int asked = 0;
    EXPECT_EQ(count_and_log(file_name, 0x00, wanted_for(c.yes_answers, asked), sequential_reading())
                  .returned,
              test_support::counted(static_cast<std::int64_t>(c.size)));
    EXPECT_EQ(asked, c.asked);
  }
}

// The open waits out a shortage of descriptors or memory, here made by a stand-in open (no
// system lets a test run short of handles at will): tried again until a try opens the file or the
// wait has passed, and not at all for any other failure, or once the client has gone.
TEST(OpenThroughShortage, TriesAgainOnlyWhileAShortageLastsAndTheCountIsWanted) {
  test_support::TempDir dir;
  const std::string file_name = dir.write("a.txt", "tree tent rr\n");
  enum Try { file, no_descriptors, no_memory, not_found, not_regular };
  const auto outcome_of = [&](Try t) {
    platform::OpenedFile opened;
    switch (t) {
      case file:
        return platform::open_regular_file(file_name.c_str());
      case no_descriptors:
        opened.error = {.number = 1, .kind = platform::ErrorKind::no_descriptors};
        break;
      case no_memory:
        opened.error = {.number = 1, .kind = platform::ErrorKind::no_memory};
        break;
      case not_found:
        opened.error = {.number = 1, .kind = platform::ErrorKind::not_found};
        break;
      case not_regular:
        opened.failure = platform::OpenFailure::not_a_regular_file;
        break;
    }
    return opened;
  };
  struct Case {
    const char* name;
    std::vector<Try> tries;  // the last one repeats
    bool still_wanted;
    std::size_t calls;  // 0: more than one
    bool opened;
    bool abandoned;
  };
  const Case cases[] = {
      {"opened at once", {file}, true, 1, true, false},
      {"descriptors short twice", {no_descriptors, no_descriptors, file}, true, 3, true, false},
      {"memory short once", {no_memory, file}, true, 2, true, false},
      {"not found is no shortage", {not_found, file}, true, 1, false, false},
      {"not a regular file", {not_regular, file}, true, 1, false, false},
      {"a shortage that outlasts the wait", {no_descriptors}, true, 0, false, false},
      {"the client has gone", {no_descriptors, file}, false, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    const counting::OpenedThroughShortage result = counting::open_through_shortage(
        [&] { return outcome_of(c.tries[std::min(calls++, c.tries.size() - 1)]); },
        [&] { return c.still_wanted; }, std::chrono::milliseconds(30));
    if (c.calls == 0) {
      EXPECT_GT(calls, 1u);
    } else {
      EXPECT_EQ(calls, c.calls);
    }
    EXPECT_EQ(static_cast<bool>(result.opened.file), c.opened);
    EXPECT_EQ(result.abandoned, c.abandoned);
    if (!c.opened && !c.abandoned) {
      EXPECT_EQ(result.opened.error.kind, outcome_of(c.tries.front()).error.kind);
    }
  }
}

// Read from start to end by one thread, the count has read exactly one interval more for each
// question asked; a stopped count is logged as stopped.
TEST(CountSymbol, StopsAtTheFirstNoAndLogsThatItStopped) {
  test_support::TempDir dir;
  const std::string file_name = dir.write_zeros("zeros.bin", large_zero_file_size);
  struct Case {
    const char* name;
    int yes_answers;
    counting::CountResult returned;
    std::int64_t counted;  // what the count had read when it stopped
  };
  const Case cases[] = {
      // Asked once the first interval had been read, and not a block further.
      {"no at once", 0, test_support::abandoned, counting::still_wanted_interval},
      {"no after three yes", 3, test_support::abandoned, 4 * counting::still_wanted_interval},
      {"wanted to the end", std::numeric_limits<int>::max(),
       test_support::counted(large_zero_file_size), large_zero_file_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    const auto [count, log] =
        count_and_log(file_name, 0x00, wanted_for(c.yes_answers, asked), sequential_reading());
    EXPECT_EQ(count, c.returned);
    if (c.returned == test_support::abandoned) {
      EXPECT_EQ(asked, c.yes_answers + 1);
      EXPECT_EQ(log, stopped_line(file_name));
    } else {
      EXPECT_GE(asked, 1);
      EXPECT_EQ(log, "(Server): file:" + file_name +
                         ", symbols = " + std::to_string(large_zero_file_size) + "\n");
    }
    const platform::File file = platform::open_regular_file(file_name.c_str()).file;
    ASSERT_TRUE(file);
    asked = 0;
    const counting::FileCount counted = counting::count_open_file(
        file, large_zero_file_size, 0x00, wanted_for(c.yes_answers, asked), sequential_reading());
    EXPECT_EQ(counted.symbols, c.counted);
    EXPECT_EQ(counted.abandoned, c.returned == test_support::abandoned);
  }
}

TEST(CountSymbol, AgreesWithTheByteReaderOnFilesWithPairsAroundEveryReadBlock) {
  constexpr size_t block = counting::large_block_size;
  std::mt19937 random(4);
  test_support::TempDir dir;
  struct File {
    const char* name;
    size_t size;
    size_t end_of_data_at;  // where a 0x1A is placed; past the end for none
  };
  const File files[] = {
      {"just over the small block", counting::small_block_size + 1, SIZE_MAX},
      {"three large blocks and a bit", 3 * block + 5, SIZE_MAX},
      {"end of data at a block start", 2 * block + 100, block},
      {"end of data just before a block ends", 2 * block + 100, block - 1},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    Bytes bytes = random_text(random, f.size, 'e');
    // A CR LF pair on every block boundary, and one just before and just after it.
    for (size_t boundary = block; boundary + 3 < f.size; boundary += block) {
      for (size_t at : {boundary - 3, boundary - 1, boundary + 1}) {
        bytes[at] = cr;
        bytes[at + 1] = lf;
      }
    }
    if (f.end_of_data_at < f.size) bytes[f.end_of_data_at] = end_of_data;
    const std::string path = dir.write("f.bin", std::string(bytes.begin(), bytes.end()));

    for (int symbol = 0; symbol < 256; ++symbol) {
      test_support::ConsoleCapture console;
      ASSERT_EQ(counting::count_symbol(path.c_str(), static_cast<unsigned char>(symbol)),
                test_support::counted(reference_count(bytes, static_cast<unsigned char>(symbol))))
          << "symbol " << symbol;
    }
  }
}

}  // namespace
