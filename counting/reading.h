// What the counter's two ways of reading a file share (one thread from start to end, or ranges on
// several threads): the tuning constants and the settings, the block a thread reads into, where a
// file ends, and what a count of one file found.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/file.h"
#include "platform/served_folder.h"

namespace counting {

// Asked on the counting thread whether the count is still wanted (typically: whether the client
// that asked is still connected). Answers true to go on.
using StillWanted = std::function<bool()>;

// A count asks still_wanted once every this many bytes read. One call costs next to nothing
// against copying this much from the file, and a count that is no longer wanted reads at most this
// much more: about a millisecond's work on a file that reads from memory.
inline constexpr std::size_t still_wanted_interval = 4 * 1024 * 1024;

// Files up to this size are read into a block on the counting thread's stack: a small file costs
// one read() and no allocation. The block is kept small so that a client's thread touches few
// pages of its stack: a thread keeps every page it has touched for as long as it lives, and the
// server's client threads live on, idle, between connections.
inline constexpr std::size_t small_block_size = 4 * 1024;

// Larger files are read in blocks of up to this size (no larger than the file), allocated for the
// count and released after it. Large enough that the cost of each read() call is small against
// the copy, small enough that the block is still in the CPU's cache when the kernel scans it
// after the copy.
inline constexpr std::size_t large_block_size = 256 * 1024;

// Files whose size at the open is at least this are counted in ranges, one per thread (see
// range_count.h). One thread copying from the page cache is what limits a count; a second one
// copies about 1.5 times as fast. Below this size starting threads would cost more than it saves,
// and every range of a file this size is still several MiB (at most most_ranges ranges).
inline constexpr std::uintmax_t range_count_threshold = 32 * 1024 * 1024;

// The most ranges one count is split into, however many CPUs the process may use.
inline constexpr int most_ranges = 8;

// What reading one generated file (platform::OpenedFile::generated: a file of /proc, /sys and
// their kin) may cost at most: bytes read, and the CPU time the counting thread spends reading.
// Such a file holds no exact count to give when it never ends, and /proc/self/pagemap, of size 0,
// would hold a thread and a CPU for ten minutes. The bytes are well above the largest text the
// kernel usually makes for reading (/proc/kallsyms, about 5 MiB) and take a few milliseconds to
// read from /proc; the CPU time is for the files that the kernel makes slowly. It is the thread's
// own CPU time, not the time on the clock, so that other clients keeping the CPUs busy cannot make
// a small file cost too much: its answer never depends on the server's load.
inline constexpr std::uintmax_t generated_file_limit = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds generated_file_cpu_time_limit{1000};
// A read of a generated file may sleep in the kernel, which costs no CPU time: time on the clock
// bounds such a file all the same, well beyond what a busy server makes any small file take.
inline constexpr std::chrono::milliseconds generated_file_backstop{30'000};

// How long a count waits, at most, for a shortage of descriptors or memory at the open to pass:
// another connection's end gives its descriptor back, and a question asked meanwhile gets its true
// answer instead of the can't-open reply, which would say that the file can't be opened. The
// pauses between tries start short and double up to the longest, so that the wait never spins.
inline constexpr std::chrono::milliseconds shortage_wait_bound{1000};
inline constexpr std::chrono::milliseconds first_shortage_pause{5};
inline constexpr std::chrono::milliseconds longest_shortage_pause{100};

// The ranges a count is split into at most: one per CPU the process may use, up to most_ranges.
int usable_range_count() noexcept;

class HelperSlots;  // range_count.h

// How the counter reads a file. The defaults are what the server uses; tests choose other values
// to count small files in ranges.
struct CountSettings {
  // Files of at least this size at the open are counted in ranges.
  std::uintmax_t range_threshold = range_count_threshold;
  // The most ranges one count is split into, from 1 to most_ranges.
  int max_ranges = usable_range_count();
  // Where the helper threads' slots come from; null for the process's own
  // (HelperSlots::process_wide()).
  HelperSlots* helper_slots = nullptr;
  // What reading a generated file may cost at most.
  std::uintmax_t generated_limit = generated_file_limit;
  std::chrono::milliseconds generated_cpu_time_limit = generated_file_cpu_time_limit;
  std::chrono::milliseconds generated_backstop = generated_file_backstop;
  // How long the open waits for a shortage of descriptors or memory to pass.
  std::chrono::milliseconds shortage_wait = shortage_wait_bound;
  // The folder every name is opened beneath (see count_symbol); null to open names as they stand,
  // a relative one against the working folder. Not owned: it outlives every count.
  const platform::ServedFolder* served_folder = nullptr;
};

// What a count of one open file found: the count of the text read, and whether the count was
// left unfinished because it was no longer wanted.
struct FileCount {
  std::int64_t symbols = 0;
  bool abandoned = false;
};

// The block one thread reads a file into: a PageBlock of up to large_block_size, no larger than
// `bytes_wanted` (the size of the file, or of its range), where that is more than the small block
// and the mapping can be had; else the small block, here on the reading thread's stack (slower, but
// a count never fails for want of memory). Lives on its thread's stack.
class ReadingBlock {
 public:
  explicit ReadingBlock(std::uintmax_t bytes_wanted) noexcept
      : large_block_(bytes_wanted <= small_block_size
                         ? 0
                         : static_cast<std::size_t>(
                               std::min<std::uintmax_t>(bytes_wanted, large_block_size))) {
    if (large_block_) block_ = large_block_.span();
  }
  ReadingBlock(const ReadingBlock&) = delete;
  ReadingBlock& operator=(const ReadingBlock&) = delete;

  std::span<unsigned char> span() const noexcept { return block_; }

 private:
  unsigned char small_block_[small_block_size];
  platform::PageBlock large_block_;
  std::span<unsigned char> block_{small_block_};
};

// Whether a read that brought `got` of the `asked` bytes, and with it `read_so_far` bytes from
// the file's start (or the last range's), met the end of a file whose size was `size_at_open`.
// A read of a regular file brings less than asked only where the file ends; once the file has
// been read to its size at the open, such a read is taken as its end, which saves the read that
// would only find it (a small file is then read with one read). A file that grew during the count
// is read at least to the size it had, and as far as that read brought; a file that reports no
// size (pseudo-files such as /proc's) is read on until a read brings nothing.
[[nodiscard]] inline bool met_end_of_file(std::uintmax_t read_so_far, std::uintmax_t size_at_open,
                                          std::size_t got, std::size_t asked) noexcept {
  return size_at_open > 0 && read_so_far >= size_at_open && got < asked;
}

}  // namespace counting
