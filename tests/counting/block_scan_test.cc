// Every kernel against a byte-at-a-time reading of the same bytes, on random contents rich in the
// bytes that decide counts (CR, LF, 0x1A and the symbol), cut at random and at the kernels' own
// step boundaries.
#include "counting/block_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "counting/text_mode.h"
#include "tests/counting/count_helpers.h"

namespace counting {
// Test names and failure messages show a kernel by its name.
void PrintTo(const ScanKernel& kernel, std::ostream* out) { *out << kernel.name; }
}  // namespace counting

namespace {

using counting::BlockScan;
using counting::ScanKernel;
using test_support::Bytes;
using test_support::random_text;
using test_support::reference_count;

constexpr unsigned char cr = counting::carriage_return;
constexpr unsigned char lf = counting::line_feed;
constexpr unsigned char end_of_data = counting::end_of_data;

BlockScan reference_scan(std::span<const unsigned char> bytes, unsigned char symbol) {
  BlockScan scan;
  while (scan.text_length < bytes.size() && bytes[scan.text_length] != end_of_data) {
    const size_t i = scan.text_length++;
    scan.symbols += bytes[i] == symbol;
    if (symbol == cr && i > 0 && bytes[i - 1] == cr && bytes[i] == lf) ++scan.cr_lf_pairs;
  }
  return scan;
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

}  // namespace
