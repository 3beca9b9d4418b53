// The symbol tally over text-mode data; the reading rules are described in text_mode.h.
#include "counting/text_mode.h"

namespace counting {

bool TextModeTally::feed(std::span<const unsigned char> block) noexcept {
  const BlockScan scan = scan_(block.data(), block.size(), symbol_);
  const std::span<const unsigned char> text = block.first(scan.text_length);

  count_ += static_cast<std::int64_t>(scan.symbols);
  if (symbol_ == carriage_return && !text.empty()) {
    // Each CR LF pair reads as a single LF, so its CR is taken back off the count; the kernel saw
    // the pairs inside the block, and a CR at the end of the last block pairs with an LF here.
    const bool split_pair = pending_cr_ && text.front() == line_feed;
    count_ -= static_cast<std::int64_t>(scan.cr_lf_pairs) + (split_pair ? 1 : 0);
  }
  if (!text.empty()) pending_cr_ = text.back() == carriage_return;
  return scan.text_length == block.size();
}

}  // namespace counting
