// The portable kernel: plain C++ for any CPU, and the tail of every other kernel.
#include <cstring>

#include "counting/block_scan.h"
#include "counting/text_mode.h"

namespace counting {

BlockScan scan_portable(const unsigned char* data, std::size_t size,
                        unsigned char symbol) noexcept {
  BlockScan result;
  const void* marker = size == 0 ? nullptr : std::memchr(data, end_of_data, size);
  result.text_length =
      marker == nullptr
          ? size
          : static_cast<std::size_t>(static_cast<const unsigned char*>(marker) - data);

  for (std::size_t i = 0; i < result.text_length; ++i) result.symbols += data[i] == symbol;
  if (symbol == carriage_return) {
    for (std::size_t i = 0; i + 1 < result.text_length; ++i) {
      result.cr_lf_pairs += data[i] == carriage_return && data[i + 1] == line_feed;
    }
  }
  return result;
}

}  // namespace counting
