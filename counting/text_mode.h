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
//  - the end of the file ends the data, wherever the reader meets it: a file that has shrunk
//    since its size was taken ends at the first read that brings nothing (or fails), and one that
//    has grown is read on past that size until a read brings less than it asked for;
//  - every other byte reads as it is.
// So a symbol's count in the text is its count in the raw bytes before the first 0x1A, except for
// CR, which loses one for each CR LF pair there, and 0x1A, which is never read at all.
//
// A file may also be read in contiguous ranges, each fed to a tally of its own (on a thread of its
// own), and the tallies joined in file order with append(). The joined tally is the one a single
// reader of the whole file would have made, as long as each range is read the way that reader
// would read it: up to the range's planned end, except that a read which brings nothing (or fails)
// before that end is the end of the file and is reported with end_data(), and the last range is
// read on past its planned end until the file ends. Across the borders append() applies the same
// rules: a CR that ends one range's text and an LF that starts the next one's form a pair; once a
// range's data has ended (at a 0x1A or the end of the file), the ranges after it add nothing; and a
// range with no bytes at all passes a CR before it on to an LF after it.
//
// Each block is scanned once by a kernel of block_scan.h (the fastest this CPU runs, unless the
// caller names one); the tally adds what the kernel cannot see: a pair split between two blocks.
//
// One tally belongs to one thread at a time: the one that feeds it, then the one that joins it.
class TextModeTally {
 public:
  explicit TextModeTally(unsigned char symbol,
                         ScanFunction scan = fastest_scan_kernel().scan) noexcept
      : symbol_(symbol), scan_(scan) {}

  // Takes the next block of raw bytes. Returns false once the end of the data has been found in
  // it; nothing after that point counts, so the caller stops reading.
  [[nodiscard]] bool feed(std::span<const unsigned char> block) noexcept;

  // The file ended here, before the reader expected it to (it has shrunk, or could not be read
  // further): the data ends here as it would at a 0x1A.
  void end_data() noexcept { data_ended_ = true; }

  // Takes in the tally of the bytes that follow this tally's bytes in the file, counted from a
  // fresh tally for the same symbol: afterwards this tally is the one a single reader feeding both
  // in order would have made.
  void append(const TextModeTally& next) noexcept;

  std::int64_t count() const noexcept { return count_; }
  // Whether the data has ended in what was fed: at a 0x1A, or with end_data().
  bool data_ended() const noexcept { return data_ended_; }

 private:
  unsigned char symbol_;
  ScanFunction scan_;
  std::int64_t count_ = 0;
  // Some text has been fed; until then the two flags below say nothing.
  bool has_text_ = false;
  // The first byte of text fed was an LF, which a CR ending the bytes before turns into a pair.
  bool starts_with_lf_ = false;
  // The last byte fed was a CR, which an LF at the start of the next block turns into a pair.
  bool pending_cr_ = false;
  bool data_ended_ = false;
};

}  // namespace counting
