// count_symbol: how often one byte occurs in a named file on this machine, read as text.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/file.h"

namespace counting {

inline constexpr std::size_t name_buffer_size = 1024;

// Carries the zero-terminated file name to count_symbol and, when the file can't be opened, the
// can't-open text back. Owned by the caller's dialogue.
using NameBuffer = std::array<char, name_buffer_size>;

// Returned by count_symbol when the file can't be opened.
inline constexpr std::int64_t cant_open = -1;

// Returned by count_symbol when the caller's still_wanted answered false and the count was left
// unfinished.
inline constexpr std::int64_t count_abandoned = -2;

// Asked by count_symbol, on the counting thread, whether the count is still wanted (typically:
// whether the client that asked is still connected). Answers true to go on. Should it throw, the
// count stops there: its helper threads are stopped and joined, their slots given back, and the
// exception leaves count_symbol.
using StillWanted = std::function<bool()>;

// count_symbol asks still_wanted once every this many bytes read. One call costs next to nothing
// against copying this much from the file, and a count that is no longer wanted reads at most this
// much more: about a millisecond's work on a file that reads from memory.
inline constexpr std::size_t still_wanted_interval = 4 * 1024 * 1024;

// Files up to this size are read into a block on the counting thread's stack: a small file costs
// one read() and no allocation. The block is kept small so that
// the dialogue's stack stays shallow: pages touched deep in a thread's stack are handed back to the
// system when the thread ends, which costs every connection a flush of the CPUs' address caches.
inline constexpr std::size_t small_block_size = 4 * 1024;

// Larger files are read in blocks of up to this size (no larger than the file), allocated for the
// count and released after it. Large enough that the cost of each read() call is small against
// the copy, small enough that the block is still in the CPU's cache when the kernel scans it
// after the copy.
inline constexpr std::size_t large_block_size = 256 * 1024;

// Files whose size at the open is at least this are counted in ranges, one per thread (see
// count_symbol). One thread copying from the page cache is what limits a count; a second one
// copies about 1.5 times as fast. Below this size starting threads would cost more than it saves,
// and every range of a file this size is still several MiB (at most 8 ranges of 4 MiB).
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

// The helper threads range counts may run at once, shared by every count that is given it, so that
// many large counts at once cannot crowd out the other clients' threads. A count takes what slots
// are free, without waiting, and gives them back once its helpers have been joined, on every path
// out of the count. Safe from any thread.
class HelperSlots {
 public:
  explicit HelperSlots(int slots) noexcept : free_(slots) {}
  HelperSlots(const HelperSlots&) = delete;
  HelperSlots& operator=(const HelperSlots&) = delete;

  // Takes as many slots as are free, up to `wanted`, and returns how many it took.
  int take(int wanted) noexcept;
  void give_back(int slots) noexcept;
  int free_slots() const noexcept { return free_.load(); }

  // The process's own slots, one for each CPU the process may use.
  static HelperSlots& process_wide() noexcept;

 private:
  std::atomic<int> free_;
};

// The ranges a count is split into at most: one per CPU the process may use, up to most_ranges.
int usable_range_count() noexcept;

// How count_symbol reads a file. The defaults are what the server uses; tests choose other values
// to count small files in ranges.
struct CountSettings {
  // Files of at least this size at the open are counted in ranges.
  std::uintmax_t range_threshold = range_count_threshold;
  // The most ranges one count is split into, from 1 to most_ranges.
  int max_ranges = usable_range_count();
  // Where the helper threads' slots come from; never null.
  HelperSlots* helper_slots = &HelperSlots::process_wide();
  // What reading a generated file may cost at most.
  std::uintmax_t generated_limit = generated_file_limit;
  std::chrono::milliseconds generated_cpu_time_limit = generated_file_cpu_time_limit;
  std::chrono::milliseconds generated_backstop = generated_file_backstop;
};

// Counts the bytes equal to `symbol` in the file named by `name_buffer` (taken as it stands; a
// relative name against the working directory), read as text (see text_mode.h). On success logs
// "(Server): file:NAME, symbols = COUNT" and returns the count, which is 64-bit so that any file
// is answered exactly. Only regular files are counted: a missing or unreadable file, a directory,
// a device, a FIFO or a socket leaves "(Server)Can't open NAME!" in `name_buffer` and returns
// cant_open, without logging (see platform::open_regular_file for what is turned away, and how).
// A read error ends the data.
//
// A generated file (see platform::OpenedFile) is read from start to end by the calling thread
// alone, and only as far as settings.generated_limit, settings.generated_cpu_time_limit (the
// calling thread's own CPU time) and settings.generated_backstop (time on the clock) allow: one
// that still yields data beyond any of them is answered as a file that can't be opened, since no
// exact count can be given for it. A read of it that would wait for more data ends the data
// instead.
//
// A file whose size at the open is at least settings.range_threshold is split into contiguous
// ranges, each read on a thread of its own: the calling thread reads the first, and a helper
// thread each of the others, as many as it can take from settings.helper_slots at once (up to
// settings.max_ranges - 1). A count that gets no helper, or a smaller file, is read by the calling
// thread alone, from start to end. Either way the count is the one a single reader of the whole
// file would make; the helpers are joined before count_symbol returns, and nothing is thrown
// (but what still_wanted throws).
//
// So that a long count nobody waits for any more can be stopped, count_symbol calls
// `still_wanted` (only ever on the calling thread) each time the calling thread has counted
// another still_wanted_interval bytes of a file on a disk and a read brings more: never before the
// first still_wanted_interval bytes of the count (a smaller file is never asked about), never once
// the file has been read to its end (a count that has read everything is answered), and never
// when `still_wanted` is empty. Once the calling thread has read its ranges, it asks about every
// 50 ms while it waits for the helpers. When it answers false, the count stops there (each helper
// at its next block), is logged as "(Server): file:NAME, count stopped: the client has gone"
// (never with a number, which would read as a finished count), and count_abandoned is returned.
std::int64_t count_symbol(NameBuffer& name_buffer, unsigned char symbol,
                          const StillWanted& still_wanted = {}, const CountSettings& settings = {});

// What count_open_file found: the count of the text read, and whether the count was left
// unfinished because it was no longer wanted.
struct FileCount {
  std::int64_t symbols = 0;
  bool abandoned = false;
};

// The reading part of count_symbol, without the open and the log line: counts `symbol` in the
// regular file open for reading as `file`, whose size was `size_at_open` when it was opened. The
// file's position is expected at its start: read in one piece, the file is read on from there. The
// size plans the reading (whether to split, and where) and tells where the file ends: a read that
// brings less than asked once the file has been read to `size_at_open` is its end, and no read
// follows it (with `size_at_open` 0 the file is read until a read brings nothing). So a file that
// has shrunk since is counted to where it now ends, and one that has grown at least to
// `size_at_open`, and on as far as the reads that reached it brought.
FileCount count_open_file(const platform::File& file, std::uintmax_t size_at_open,
                          unsigned char symbol, const StillWanted& still_wanted = {},
                          const CountSettings& settings = {});

// Where range `index` begins when a file of `size` bytes is split into `ranges` ranges of sizes
// that differ by at most one byte; index `ranges` gives `size`, the end of the last range.
std::uintmax_t range_start(std::uintmax_t size, int ranges, int index) noexcept;

}  // namespace counting
