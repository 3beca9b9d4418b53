// The symbol tally over text-mode data; the reading rules are described in text_mode.h.
#include "counting/text_mode.h"

namespace counting {

bool TextModeTally::feed(std::span<const unsigned char> block) noexcept {
  const BlockScan scan = scan_(block.data(), block.size(), symbol_);
  const std::span<const unsigned char> text = block.first(scan.text_length);

  count_ += static_cast<std::int64_t>(scan.symbols);
  if (!text.empty()) {
    if (symbol_ == carriage_return) {
      // Each CR LF pair reads as a single LF, so its CR is taken back off the count; the kernel
      // saw the pairs inside the block, and a CR at the end of the last block pairs with an LF
      // here.
      const bool split_pair = pending_cr_ && text.front() == line_feed;
      count_ -= static_cast<std::int64_t>(scan.cr_lf_pairs) + (split_pair ? 1 : 0);
    }
    if (!has_text_) starts_with_lf_ = text.front() == line_feed;
    has_text_ = true;
    pending_cr_ = text.back() == carriage_return;
  }
  if (scan.text_length != block.size()) data_ended_ = true;
  return !data_ended_;
}

void TextModeTally::append(const TextModeTally& next) noexcept {
  if (data_ended_) return;  // nothing after the end of the data is read
  count_ += next.count_;
  // A CR ending this tally's text and an LF starting the next one's read as one LF. A next tally
  // with no text leaves the CR pending for whatever follows it.
  if (symbol_ == carriage_return && pending_cr_ && next.starts_with_lf_) --count_;
  if (next.has_text_) {
    if (!has_text_) starts_with_lf_ = next.starts_with_lf_;
    has_text_ = true;
    pending_cr_ = next.pending_cr_;
  }
  data_ended_ = next.data_ended_;
}

}  // namespace counting
