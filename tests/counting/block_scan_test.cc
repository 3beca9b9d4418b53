// Every kernel against a byte-at-a-time reading of the same bytes, on random contents rich in the
// bytes that decide counts (CR, LF, 0x1A and the symbol), cut at random and at the kernels' own
// step boundaries, and the whole counter on files with pairs around its read-block boundaries.
#include "counting/block_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "counting/symbol_counter.h"
#include "counting/text_mode.h"
#include "tests/support/console_capture.h"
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

}  // namespace
