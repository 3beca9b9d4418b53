// Counting a large file in contiguous ranges, one per thread: the calling thread reads the first,
// helper threads the others, as many as there are helper slots free.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "counting/reading.h"
#include "platform/file.h"

namespace counting {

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
  [[nodiscard]] int take(int wanted) noexcept;
  void give_back(int slots) noexcept;

  // The process's own slots, one for each CPU the process may use.
  static HelperSlots& process_wide() noexcept;

 private:
  std::atomic<int> free_;
};

// Counts `symbol` in `file` (whose size was `size_at_open` when it was opened) in ranges: as many
// as settings.max_ranges allows and helper slots are free (from settings.helper_slots), split
// where range_start says. The calling thread reads the first range, and a helper thread each of
// the others (or the calling thread, where no helper could be started); the helpers are joined,
// and their slots given back, before it returns, whatever still_wanted does (it may throw). The
// count is the one a single reader of the whole file would make. Returns nullopt, having read
// nothing, when no helper slot is free: the caller then reads the file alone.
//
// still_wanted (unless empty) is asked on the calling thread only: as on a read by one thread,
// each time the calling thread has read another still_wanted_interval and a read brings more; and,
// once the count's threads together have read the first still_wanted_interval, every
// helper_wait_step (range_count.cc) while the calling thread waits for its helpers. At its first
// false every range stops at its next block, and the count so far is returned as abandoned.
[[nodiscard]] std::optional<FileCount> count_in_ranges(const platform::File& file,
                                                       std::uintmax_t size_at_open,
                                                       unsigned char symbol,
                                                       const StillWanted& still_wanted,
                                                       const CountSettings& settings);

// Where range `index` begins when a file of `size` bytes is split into `ranges` ranges of sizes
// that differ by at most one byte; index `ranges` gives `size`, the end of the last range.
std::uintmax_t range_start(std::uintmax_t size, int ranges, int index) noexcept;

}  // namespace counting
