// Every kernel against a byte-at-a-time reading of the same bytes, on random contents rich in the
// bytes that decide counts (CR, LF, 0x1A and the symbol), cut at random and at the kernels' own
// step boundaries, and the whole counter on files with pairs around its read-block boundaries and
// its range borders, read in one piece or in ranges, while the file stays, shrinks or grows.
#include "counting/block_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "counting/symbol_counter.h"
#include "counting/text_mode.h"
#include "platform/file.h"
#include "tests/support/console_capture.h"
#include "tests/support/system.h"
#include "tests/support/temp_dir.h"

namespace counting {
// Test names and failure messages show a kernel by its name.
void PrintTo(const ScanKernel& kernel, std::ostream* out) { *out << kernel.name; }
}  // namespace counting

namespace {

using counting::BlockScan;
using counting::ScanKernel;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char cr = counting::carriage_return;
constexpr unsigned char lf = counting::line_feed;
constexpr unsigned char end_of_data = counting::end_of_data;

// The text as a reader taking one byte at a time sees it, and the symbol's count in it.
std::int64_t reference_count(std::span<const unsigned char> bytes, unsigned char symbol) {
  std::int64_t count = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = bytes[i];
    if (c == end_of_data) break;
    if (c == cr && i + 1 < bytes.size() && bytes[i + 1] == lf) {
      c = lf;  // the pair reads as one LF
      ++i;
    }
    count += c == symbol;
  }
  return count;
}

BlockScan reference_scan(std::span<const unsigned char> bytes, unsigned char symbol) {
  BlockScan scan;
  while (scan.text_length < bytes.size() && bytes[scan.text_length] != end_of_data) {
    const size_t i = scan.text_length++;
    scan.symbols += bytes[i] == symbol;
    if (symbol == cr && i > 0 && bytes[i - 1] == cr && bytes[i] == lf) ++scan.cr_lf_pairs;
  }
  return scan;
}

// Random bytes, about a third of them CR or LF and a tenth the symbol; no 0x1A unless placed.
Bytes random_text(std::mt19937& random, size_t size, unsigned char symbol) {
  Bytes bytes(size);
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (unsigned char& b : bytes) {
    const int p = pick(random);
    b = p < 16 ? cr : p < 32 ? lf : p < 42 ? symbol : static_cast<unsigned char>(any_byte(random));
    if (b == end_of_data) b = ' ';
  }
  return bytes;
}

// Sizes and end-of-data positions around every step boundary of the kernels (32, 64, 128, 256
// bytes, plus the byte of look-ahead), and a few larger ones.
std::vector<size_t> interesting_sizes() {
  std::vector<size_t> sizes;
  for (size_t base : {0, 32, 64, 128, 256, 512, 1024, 128 * 64, 256 * 64}) {
    for (size_t delta = 0; delta < 4; ++delta) {
      sizes.push_back(base + delta);
      if (base >= delta) sizes.push_back(base - delta);
    }
  }
  for (size_t size : {100, 1000, 50'000}) sizes.push_back(size);
  return sizes;
}

std::string describe(const BlockScan& s) {
  return std::to_string(s.text_length) + "/" + std::to_string(s.symbols) + "/" +
         std::to_string(s.cr_lf_pairs);
}

class KernelTest : public testing::TestWithParam<ScanKernel> {
 protected:
  void SetUp() override {
    if (!GetParam().runs_here()) GTEST_SKIP() << "this CPU can't run " << GetParam().name;
  }
  BlockScan scan(std::span<const unsigned char> bytes, unsigned char symbol) const {
    return GetParam().scan(bytes.data(), bytes.size(), symbol);
  }
};

TEST_P(KernelTest, AgreesWithTheByteReaderForEverySymbolAndSize) {
  std::mt19937 random(1);
  for (size_t size : interesting_sizes()) {
    for (int symbol = 0; symbol < 256; ++symbol) {
      const auto s = static_cast<unsigned char>(symbol);
      const Bytes bytes = random_text(random, size, s);
      ASSERT_EQ(describe(scan(bytes, s)), describe(reference_scan(bytes, s)))
          << "size " << size << ", symbol " << symbol;
    }
  }
}

TEST_P(KernelTest, StopsAtTheFirstEndOfDataWhereverItIs) {
  std::mt19937 random(2);
  const size_t size = 1100;
  for (size_t at : interesting_sizes()) {
    if (at >= size) continue;
    for (unsigned char symbol : {static_cast<unsigned char>('e'), cr, lf, end_of_data}) {
      Bytes bytes = random_text(random, size, symbol);
      bytes[at] = end_of_data;
      if (at + 7 < size) bytes[at + 7] = end_of_data;  // only the first one counts
      ASSERT_EQ(describe(scan(bytes, symbol)), describe(reference_scan(bytes, symbol)))
          << "end at " << at << ", symbol " << int{symbol};
    }
  }
}

TEST_P(KernelTest, CountsLongRunsOfTheSymbolAndOfPairs) {
  // Every byte the symbol: no partial count may wrap, however the kernel keeps its totals.
  const Bytes symbols(100'000, 'e');
  EXPECT_EQ(scan(symbols, 'e').symbols, symbols.size());
  // CR LF over and over: a pair straddles every step boundary of the kernel.
  Bytes pairs(100'000);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = i % 2 == 0 ? cr : lf;
  for (size_t offset : {0, 1}) {
    const auto part = std::span<const unsigned char>(pairs).subspan(offset);
    EXPECT_EQ(describe(scan(part, cr)), describe(reference_scan(part, cr)));
  }
}

TEST_P(KernelTest, FeedsATallyThatMatchesTheByteReaderAcrossRandomSplits) {
  std::mt19937 random(3);
  // Feeds `bytes` to a fresh tally in blocks of random sizes, up to the end of the data.
  const auto tally_in_random_blocks = [&](std::span<const unsigned char> bytes,
                                          unsigned char symbol) {
    counting::TextModeTally tally(symbol, GetParam().scan);
    while (!bytes.empty()) {
      const size_t cut =
          std::min(bytes.size(), std::uniform_int_distribution<size_t>(0, 700)(random));
      if (!tally.feed(bytes.first(cut))) break;
      bytes = bytes.subspan(cut);
    }
    return tally;
  };
  for (int round = 0; round < 300; ++round) {
    const unsigned char symbol = round % 3 == 0 ? cr : round % 3 == 1 ? lf : 'e';
    Bytes bytes =
        random_text(random, std::uniform_int_distribution<size_t>(0, 3000)(random), symbol);
    if (round % 4 == 0 && !bytes.empty()) bytes[random() % bytes.size()] = end_of_data;
    ASSERT_EQ(tally_in_random_blocks(bytes, symbol).count(), reference_count(bytes, symbol))
        << "round " << round;

    // The same bytes cut into ranges at random places (some ranges empty), each range tallied on
    // its own and the tallies joined in file order.
    std::vector<size_t> borders(std::uniform_int_distribution<size_t>(0, 8)(random));
    for (size_t& border : borders) border = random() % (bytes.size() + 1);
    borders.push_back(bytes.size());
    std::sort(borders.begin(), borders.end());
    counting::TextModeTally joined(symbol, GetParam().scan);
    size_t begin = 0;
    for (const size_t end : borders) {
      joined.append(tally_in_random_blocks(std::span(bytes).subspan(begin, end - begin), symbol));
      begin = end;
    }
    ASSERT_EQ(joined.count(), reference_count(bytes, symbol)) << "round " << round << " in ranges";
  }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelTest, testing::ValuesIn(counting::all_scan_kernels()),
                         [](const testing::TestParamInfo<ScanKernel>& kernel) {
                           return std::string(kernel.param.name);
                         });

TEST(ScanKernels, TheFastestRunsHereAndThePortableOneIsAlwaysThere) {
  EXPECT_TRUE(counting::fastest_scan_kernel().runs_here());
  EXPECT_EQ(counting::all_scan_kernels().back().name, "portable");
}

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

// Settings that split every file, however small, into exactly `ranges` ranges: no size
// threshold, and helper slots of their own for every range after the first. 1 reads in one piece.
class InRanges {
 public:
  explicit InRanges(int ranges) : slots_(ranges - 1) {
    settings_.range_threshold = 0;
    settings_.max_ranges = ranges;
    settings_.helper_slots = &slots_;
  }
  InRanges(const InRanges&) = delete;
  InRanges& operator=(const InRanges&) = delete;
  const counting::CountSettings& settings() const { return settings_; }

 private:
  counting::HelperSlots slots_;
  counting::CountSettings settings_;
};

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
      counting::NameBuffer name{};
      path.copy(name.data(), name.size() - 1);
      test_support::ConsoleCapture console;
      ASSERT_EQ(counting::count_symbol(name, static_cast<unsigned char>(symbol)),
                reference_count(bytes, static_cast<unsigned char>(symbol)))
          << "symbol " << symbol;
    }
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
    const InRanges in_ranges(ranges);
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
      expect_counts_agree(file, f.bytes.size(), f.bytes, in_ranges.settings(), f.symbols);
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
    const InRanges in_ranges(ranges);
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
      expect_counts_agree(file, planned_size, now, in_ranges.settings(), deciding_symbols);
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
  counting::CountSettings settings;
  settings.range_threshold = 0;
  settings.max_ranges = ranges;
  settings.helper_slots = &slots;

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
  EXPECT_EQ(slots.free_slots(), helper_slots);
}

}  // namespace
