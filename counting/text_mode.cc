// The symbol tally over text-mode data; the reading rules are described in text_mode.h.
#include "counting/text_mode.h"

#include <algorithm>
#include <cstring>

namespace counting {

bool TextModeTally::feed(std::span<const unsigned char> block) noexcept {
  const auto* end_marker = static_cast<const unsigned char*>(
      block.empty() ? nullptr : std::memchr(block.data(), end_of_data, block.size()));
  const std::span<const unsigned char> data =
      end_marker == nullptr ? block : block.first(static_cast<size_t>(end_marker - block.data()));

  count_ += std::count(data.begin(), data.end(), symbol_);

  if (symbol_ == carriage_return && !data.empty()) {
    // Each CR LF pair reads as a single LF, so its CR is taken back off the count.
    std::int64_t pairs = pending_cr_ && data.front() == line_feed ? 1 : 0;
    for (size_t i = 1; i < data.size(); ++i) {
      if (data[i] == line_feed && data[i - 1] == carriage_return) ++pairs;
    }
    count_ -= pairs;
  }
  pending_cr_ = !data.empty() && data.back() == carriage_return;
  return end_marker == nullptr;
}

}  // namespace counting
