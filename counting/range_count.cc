// Counting a file in ranges on several threads: planning the ranges, the helper threads and their
// slots, each range's reading, and the join of the ranges' tallies.
#include "counting/range_count.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "counting/text_mode.h"
#include "platform/file.h"
#include "platform/process.h"

namespace counting {
namespace {

// While the calling thread waits for its helpers, it asks still_wanted this often: a count that
// is no longer wanted goes on for at most about this long.
constexpr std::chrono::milliseconds helper_wait_step{50};

// Each range is read into blocks of a whole large block's size: ranges are several MiB in the
// server.
constexpr std::uintmax_t range_block_size = large_block_size;

// One contiguous part of a file counted in ranges, and its tally. Planned by the calling thread
// before any helper starts; then read and tallied by one thread (its helper, or the calling
// thread when no helper could be started for it); then joined by the calling thread once every
// helper has been joined.
struct Range {
  std::uintmax_t begin = 0;
  std::uintmax_t end = 0;  // planned; the last range is read on past it to the end of the file
  bool last = false;
  TextModeTally tally{0};
};

// One count of a file in ranges: what its threads share. Owned by the calling thread, which joins
// every helper before it lets go of it.
struct RangeCount {
  const platform::File* file = nullptr;  // the file the count was given
  std::array<Range, most_ranges> ranges;
  // Set once the count is no longer wanted: every range stops at its next block.
  std::atomic<bool> stop{false};
  // The first range in file order whose data has ended so far. The ranges after it add nothing
  // to the count, so they stop at their next block.
  std::atomic<int> first_ended{most_ranges};
  // Bytes read so far by all threads of the count.
  std::atomic<std::uintmax_t> bytes_read{0};
  std::mutex mutex;
  std::condition_variable helper_finished;
  int helpers_finished = 0;  // guarded by `mutex`
};

// Range `index` holds the end of the data: the ranges after it need not be read on.
void note_data_ended(RangeCount& count, int index) {
  int first = count.first_ended.load();
  while (index < first && !count.first_ended.compare_exchange_weak(first, index)) {
  }
}

// Reads range `index` of `count` from `file` into the range's tally, one block after the other:
// up to its planned end, the last range on to the end of the file, as text_mode.h says a range is
// read. It stops early where its data ends, once an earlier range's data has ended, or once the
// count is no longer wanted; and when `go_on(bytes)`, called with each block read before that
// block is counted, answers false (so it is never called once the range has been read whole).
template <typename GoOn>
void read_range(RangeCount& count, int index, const platform::File& file,
                std::span<unsigned char> block, GoOn&& go_on) {
  Range& range = count.ranges[index];
  std::uintmax_t offset = range.begin;
  while (range.last || offset < range.end) {
    if (count.stop.load(std::memory_order_relaxed) ||
        count.first_ended.load(std::memory_order_relaxed) < index) {
      return;
    }
    const std::size_t wanted =
        range.last
            ? block.size()
            : static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), range.end - offset));
    const std::ptrdiff_t got = platform::read_at(file, block.first(wanted), offset);
    if (got <= 0) {  // the file ends here (or can't be read further), which ends the data
      range.tally.end_data();
      note_data_ended(count, index);
      return;
    }
    const auto bytes = static_cast<std::size_t>(got);
    if (!go_on(bytes)) return;
    offset += bytes;
    count.bytes_read.fetch_add(bytes, std::memory_order_relaxed);
    if (!range.tally.feed(block.first(bytes))) {
      note_data_ended(count, index);
      return;
    }
    // The last range is read on past its planned end, the file's size at the open, to the end.
    if (range.last && met_end_of_file(offset, range.end, bytes, wanted)) {
      range.tally.end_data();
      note_data_ended(count, index);
      return;
    }
  }
}

// The whole life of the helper thread that reads range `index` of `count`.
//
// The helper reads through a handle of its own for the same file where it can get one: the
// kernel keeps its read-ahead state per open file, so on a file that is not in the page cache yet
// each range is then seen as one sequential read and read ahead as such, where reads from several
// places through one handle would keep resetting that state. Where the second open fails, the
// helper reads through the count's handle, which reading at offsets makes just as correct.
void help_count(RangeCount& count, int index) {
  const platform::File own_file = platform::open_again_for_reading(*count.file);
  if (own_file) platform::advise_sequential(own_file);  // as on the first range
  const platform::File& file = own_file ? own_file : *count.file;
  const ReadingBlock reading_block(range_block_size);
  const std::span<unsigned char> block = reading_block.span();

  read_range(count, index, file, block, [](std::size_t) { return true; });

  {
    const std::lock_guard lock(count.mutex);
    ++count.helpers_finished;
  }
  count.helper_finished.notify_one();
}

// The helper threads of one count in ranges, owned by the count's calling thread. Going away, on
// every path out of the count (a still_wanted that throws included), it stops their ranges and
// joins them, so that no helper outlives the count it reads for.
class RangeHelpers {
 public:
  explicit RangeHelpers(RangeCount& count) noexcept : count_(count) {}
  RangeHelpers(const RangeHelpers&) = delete;
  RangeHelpers& operator=(const RangeHelpers&) = delete;
  ~RangeHelpers() {
    count_.stop = true;
    join();
  }

  // Starts the helper that reads range `index`. False when no thread can be started now (the
  // system's or the account's limit is reached): the calling thread reads that range itself.
  bool start(int index) noexcept {
    try {
      threads_[index] = std::thread(help_count, std::ref(count_), index);
      return true;
    } catch (...) {
      return false;
    }
  }
  bool started(int index) const noexcept { return threads_[index].joinable(); }

  // Waits for every helper started to end.
  void join() noexcept {
    for (std::thread& helper : threads_) {
      if (helper.joinable()) helper.join();
    }
  }

 private:
  RangeCount& count_;
  std::array<std::thread, most_ranges> threads_;
};

// Counts the file in `range_count` ranges: a helper thread for each range after the first (the
// caller has taken a helper slot for each), and the calling thread for the first one and any whose
// helper could not be started.
FileCount count_with_helpers(const platform::File& file, std::uintmax_t size, int range_count,
                             unsigned char symbol, const StillWanted& still_wanted) {
  RangeCount count;
  count.file = &file;
  for (int i = 0; i < range_count; ++i) {
    Range& range = count.ranges[i];
    range.begin = range_start(size, range_count, i);
    range.end = range_start(size, range_count, i + 1);
    range.last = i == range_count - 1;
    range.tally = TextModeTally(symbol);
  }

  // The helpers start first, so that they read while the calling thread sets up its own block.
  RangeHelpers helpers(count);
  int helpers_started = 0;
  for (int i = 1; i < range_count; ++i) {
    if (helpers.start(i)) ++helpers_started;
  }

  const ReadingBlock reading_block(range_block_size);
  const std::span<unsigned char> block = reading_block.span();

  bool abandoned = false;
  std::size_t read_since_asked = 0;
  const auto ask_still_wanted = [&] {
    if (still_wanted()) return true;
    abandoned = true;
    count.stop = true;
    return false;
  };
  // As on a sequential read: asked once another interval has been counted and more data arrives.
  const auto go_on = [&](std::size_t bytes) {
    if (read_since_asked >= still_wanted_interval && still_wanted) {
      read_since_asked = 0;
      if (!ask_still_wanted()) return false;
    }
    read_since_asked += bytes;
    return true;
  };
  for (int i = 0; i < range_count && !abandoned; ++i) {
    if (i == 0 || !helpers.started(i)) read_range(count, i, file, block, go_on);
  }

  // The helpers may still be reading, and the client may go meanwhile, so the calling thread asks
  // as it waits; not before the count as a whole has read the first still_wanted_interval, as on
  // a sequential read.
  {
    std::unique_lock lock(count.mutex);
    while (!count.helper_finished.wait_for(
        lock, helper_wait_step, [&] { return count.helpers_finished == helpers_started; })) {
      if (abandoned || !still_wanted || count.bytes_read.load() < still_wanted_interval) continue;
      lock.unlock();
      ask_still_wanted();
      lock.lock();
    }
  }
  helpers.join();

  TextModeTally text = count.ranges[0].tally;
  for (int i = 1; i < range_count; ++i) text.append(count.ranges[i].tally);
  return {text.count(), abandoned};
}

// Helper slots taken for one count, given back when the owner goes away, on every path out of the
// count.
class TakenHelperSlots {
 public:
  TakenHelperSlots(HelperSlots& slots, int wanted) noexcept
      : slots_(slots), taken_(slots.take(wanted)) {}
  TakenHelperSlots(const TakenHelperSlots&) = delete;
  TakenHelperSlots& operator=(const TakenHelperSlots&) = delete;
  ~TakenHelperSlots() { slots_.give_back(taken_); }

  int count() const noexcept { return taken_; }

 private:
  HelperSlots& slots_;
  const int taken_;
};

}  // namespace

int HelperSlots::take(int wanted) noexcept {
  int free = free_.load();
  for (;;) {
    const int taken = std::min(free, wanted);
    if (taken <= 0) return 0;
    if (free_.compare_exchange_weak(free, free - taken)) return taken;
  }
}

void HelperSlots::give_back(int slots) noexcept { free_ += slots; }

HelperSlots& HelperSlots::process_wide() noexcept {
  static HelperSlots slots(platform::usable_cores());
  return slots;
}

std::uintmax_t range_start(std::uintmax_t size, int ranges, int index) noexcept {
  const auto range_count = static_cast<std::uintmax_t>(ranges);
  const auto ranges_before = static_cast<std::uintmax_t>(index);
  // size * index / ranges, without the product overflowing.
  return size / range_count * ranges_before + size % range_count * ranges_before / range_count;
}

std::optional<FileCount> count_in_ranges(const platform::File& file, std::uintmax_t size_at_open,
                                         unsigned char symbol, const StillWanted& still_wanted,
                                         const CountSettings& settings) {
  HelperSlots& slots =
      settings.helper_slots != nullptr ? *settings.helper_slots : HelperSlots::process_wide();
  const int helpers_wanted = std::clamp(settings.max_ranges, 1, most_ranges) - 1;
  const TakenHelperSlots helpers(slots, helpers_wanted);
  if (helpers.count() == 0) return std::nullopt;
  return count_with_helpers(file, size_at_open, 1 + helpers.count(), symbol, still_wanted);
}

}  // namespace counting
