// The counter against a byte-at-a-time reader on arbitrary file contents: the first input byte is
// the symbol, the rest the file. Every kernel this CPU runs is checked on the bytes in memory, cut
// into blocks at a size taken from the input, and count_symbol on the same bytes as a file, read
// in one piece and in 2 to 8 ranges (as many as the input's second byte picks).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "counting/block_scan.h"
#include "counting/range_count.h"
#include "counting/symbol_counter.h"
#include "counting/text_mode.h"
#include "tests/counting/reference_count.h"

namespace {

const std::string& file_path() {
  static const std::string path = [] {
    char pattern[] = "/tmp/counter_fuzz.XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);  // count_symbol logs each count
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned char symbol = data[0];
  const size_t block = 1 + data[1] * 7;
  const std::span<const unsigned char> contents(data + 2, size - 2);
  const std::int64_t expected = test_support::reference_count(contents, symbol);

  for (const counting::ScanKernel& kernel : counting::all_scan_kernels()) {
    if (!kernel.runs_here()) continue;
    counting::TextModeTally tally(symbol, kernel.scan);
    for (size_t at = 0; at < contents.size(); at += block) {
      if (!tally.feed(contents.subspan(at, std::min(block, contents.size() - at)))) break;
    }
    if (tally.count() != expected) std::abort();
  }

  const std::string& path = file_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    std::abort();
  }
  ::close(fd);
  const auto counted_as_expected = [&](const counting::CountResult& result) {
    return result.outcome == counting::CountResult::Outcome::counted && result.symbols == expected;
  };
  if (!counted_as_expected(counting::count_symbol(path.c_str(), symbol))) std::abort();

  static counting::HelperSlots helper_slots(counting::most_ranges - 1);
  counting::CountSettings in_ranges;
  in_ranges.range_threshold = 0;
  in_ranges.max_ranges = 2 + data[1] % (counting::most_ranges - 1);
  in_ranges.helper_slots = &helper_slots;
  if (!counted_as_expected(counting::count_symbol(path.c_str(), symbol, {}, in_ranges))) {
    std::abort();
  }
  return 0;
}
