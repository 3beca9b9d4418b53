// The plain reference that every fast way of counting is checked against, in the tests and the
// counter's fuzzer alike: the text read one byte at a time, as the text-mode rules say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "counting/text_mode.h"

namespace test_support {

// The text as a reader taking one byte at a time sees it, and the symbol's count in it.
inline std::int64_t reference_count(std::span<const unsigned char> bytes, unsigned char symbol) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = bytes[i];
    if (c == counting::end_of_data) break;
    if (c == counting::carriage_return && i + 1 < bytes.size() &&
        bytes[i + 1] == counting::line_feed) {
      c = counting::line_feed;  // the pair reads as one LF
      ++i;
    }
    count += c == symbol;
  }
  return count;
}

}  // namespace test_support
