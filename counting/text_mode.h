// How a file's bytes read as text, and the tally of one symbol over that text, block by block.
#pragma once

#include <cstdint>
#include <span>

#include "counting/block_scan.h"

namespace counting {

inline constexpr unsigned char carriage_return = 0x0D;
inline constexpr unsigned char line_feed = 0x0A;
inline constexpr unsigned char end_of_data = 0x1A;

// Counts one symbol in a file read as text, fed with the file's raw bytes in blocks of any size.
//
// The text-mode reading rules, which decide every count:
//  - the pair CR LF reads as one LF, also where the pair is split across two blocks;
//  - a CR not followed by LF reads as CR, and so does a CR that is the last byte of the data;
//  - the first 0x1A ends the data: neither it nor any byte after it is read;
//  - every other byte reads as it is.
// So a symbol's count in the text is its count in the raw bytes before the first 0x1A, except for
// CR, which loses one for each CR LF pair there, and 0x1A, which is never read at all.
//
// Each block is scanned once by a kernel of block_scan.h (the fastest this CPU runs, unless the
// caller names one); the tally adds what the kernel cannot see: a pair split between two blocks.
//
// One tally belongs to one count on one thread.
class TextModeTally {
 public:
  explicit TextModeTally(unsigned char symbol,
                         ScanFunction scan = fastest_scan_kernel().scan) noexcept
      : symbol_(symbol), scan_(scan) {}

  // Takes the next block of raw bytes. Returns false once the end of the data has been found in
  // it; nothing after that point counts, so the caller stops reading.
  bool feed(std::span<const unsigned char> block) noexcept;

  std::int64_t count() const noexcept { return count_; }

 private:
  unsigned char symbol_;
  ScanFunction scan_;
  std::int64_t count_ = 0;
  // The last byte fed was a CR, which an LF at the start of the next block turns into a pair.
  bool pending_cr_ = false;
};

}  // namespace counting
