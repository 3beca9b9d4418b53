// The symbol counter: opens the named file, tallies the symbol block by block (a large file in
// ranges, on several threads at once), reports.
#include "counting/symbol_counter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "counting/text_mode.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace counting {
namespace {

// The block one thread reads a file into: a PageBlock of large_block_size, no larger than the
// file, where the file needs more than the small block and the mapping can be had; else the small
// block, here on the reading thread's stack (slower, but a count never fails for want of memory).
class ReadingBlock {
 public:
  explicit ReadingBlock(std::uintmax_t file_size) noexcept
      : large_block_(
            file_size <= small_block_size
                ? 0
                : static_cast<std::size_t>(std::min<std::uintmax_t>(file_size, large_block_size))) {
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
bool met_end_of_file(std::uintmax_t read_so_far, std::uintmax_t size_at_open, std::size_t got,
                     std::size_t asked) {
  return size_at_open > 0 && read_so_far >= size_at_open && got < asked;
}

// Reads the file from its start to its end on the calling thread, one block after the other,
// asking `still_wanted` as count_symbol describes.
FileCount count_sequentially(const platform::File& file, std::uintmax_t size, unsigned char symbol,
                             const StillWanted& still_wanted) {
  const ReadingBlock reading_block(size);
  const std::span<unsigned char> block = reading_block.span();

  TextModeTally tally(symbol);
  bool abandoned = false;
  std::size_t read_since_asked = 0;
  std::uintmax_t read_so_far = 0;
  for (;;) {
    const std::ptrdiff_t got = platform::read_next(file, block);
    if (got <= 0) break;  // end of file, or a read error, which ends the data as well
    // Asked only once a read has brought more data, so that a count that has read everything
    // there is is always answered.
    if (read_since_asked >= still_wanted_interval && still_wanted) {
      read_since_asked = 0;
      if (!still_wanted()) {
        abandoned = true;
        break;
      }
    }
    if (!tally.feed(block.first(static_cast<size_t>(got)))) break;
    read_since_asked += static_cast<size_t>(got);
    read_so_far += static_cast<size_t>(got);
    if (met_end_of_file(read_so_far, size, static_cast<size_t>(got), block.size())) break;
  }
  return {tally.count(), abandoned};
}

// How a generated file's reading is held to its CPU time limit without asking for the thread's CPU
// time (a system call) after every read. A thread can't have used more CPU time than has passed on
// the clock, so nothing is asked before the clock has passed the limit; from then on, the next ask
// comes when the clock has passed what was left of the limit at the last one (at least
// least_cpu_time_step later).
class CpuTimeBound {
 public:
  using Clock = std::chrono::steady_clock;

  CpuTimeBound(std::chrono::nanoseconds limit, Clock::time_point start) noexcept
      : limit_(limit),
        cpu_time_at_start_(platform::thread_cpu_time()),
        next_check_(start + limit) {}

  // Whether the thread has used more than the limit since the start, asking only when it may have.
  bool exceeded(Clock::time_point now) {
    if (now < next_check_) return false;
    const std::chrono::nanoseconds used = platform::thread_cpu_time() - cpu_time_at_start_;
    if (used > limit_) return true;
    next_check_ = now + std::max(limit_ - used, least_cpu_time_step);
    return false;
  }

 private:
  // So that a thread that gets little of a CPU asks seldom: it may overrun the limit by this much.
  static constexpr std::chrono::nanoseconds least_cpu_time_step = std::chrono::milliseconds(10);

  const std::chrono::nanoseconds limit_;
  const std::chrono::nanoseconds cpu_time_at_start_;
  Clock::time_point next_check_;
};

// Reads a generated file from its start on the calling thread, at most as far as `settings`
// allow (see count_symbol). Such files are small or endless, so a block on the stack does.
// Returns nullopt when the file still yields data beyond the limits.
std::optional<std::int64_t> count_generated_file(const platform::File& file, unsigned char symbol,
                                                 const CountSettings& settings) {
  unsigned char block[small_block_size];
  const auto start = CpuTimeBound::Clock::now();
  const auto backstop = start + settings.generated_backstop;
  CpuTimeBound cpu_time(settings.generated_cpu_time_limit, start);
  TextModeTally tally(symbol);
  std::uintmax_t read_so_far = 0;
  for (;;) {
    // A read that would wait for data not made yet fails, and so ends the data.
    const std::ptrdiff_t got = platform::read_next(file, block);
    if (got <= 0) break;
    read_so_far += static_cast<std::uintmax_t>(got);
    const auto now = CpuTimeBound::Clock::now();
    if (read_so_far > settings.generated_limit || now > backstop || cpu_time.exceeded(now)) {
      return std::nullopt;
    }
    if (!tally.feed(std::span(block, static_cast<std::size_t>(got)))) break;
  }
  return tally.count();
}

// While the calling thread waits for its helpers, it asks still_wanted this often: a count that
// is no longer wanted goes on for at most about this long.
constexpr std::chrono::milliseconds helper_wait_step{50};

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
  // Each range is read into a whole large block: ranges are several MiB in the server.
  const ReadingBlock reading_block(large_block_size);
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
FileCount count_in_ranges(const platform::File& file, std::uintmax_t size, int range_count,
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

  // Each range is read into a whole large block: ranges are several MiB in the server.
  const ReadingBlock reading_block(large_block_size);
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

// Replaces the name in `name_buffer` by the can't-open text, "(Server)Can't open NAME!", and
// returns cant_open. The text always fits: names are at most 99 bytes, and a longer one (which the
// dialogue never hands over) would be cut to fit.
std::int64_t cant_open_reply(NameBuffer& name_buffer) {
  constexpr int name_room = static_cast<int>(name_buffer_size - sizeof "(Server)Can't open !");
  char message[name_buffer_size];
  std::snprintf(message, sizeof message, "(Server)Can't open %.*s!", name_room, name_buffer.data());
  std::strcpy(name_buffer.data(), message);
  return cant_open;
}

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

int usable_range_count() noexcept {
  static const int count = std::clamp(platform::usable_cores(), 1, most_ranges);
  return count;
}

std::uintmax_t range_start(std::uintmax_t size, int ranges, int index) noexcept {
  const auto range_count = static_cast<std::uintmax_t>(ranges);
  const auto ranges_before = static_cast<std::uintmax_t>(index);
  // size * index / ranges, without the product overflowing.
  return size / range_count * ranges_before + size % range_count * ranges_before / range_count;
}

FileCount count_open_file(const platform::File& file, std::uintmax_t size_at_open,
                          unsigned char symbol, const StillWanted& still_wanted,
                          const CountSettings& settings) {
  // Reading is sequential (range by range); the kernel may read ahead further. Only advice.
  if (size_at_open > small_block_size) platform::advise_sequential(file);

  if (size_at_open >= settings.range_threshold) {
    const int helpers_wanted = std::clamp(settings.max_ranges, 1, most_ranges) - 1;
    const TakenHelperSlots helpers(*settings.helper_slots, helpers_wanted);
    if (helpers.count() > 0) {
      return count_in_ranges(file, size_at_open, 1 + helpers.count(), symbol, still_wanted);
    }
  }
  return count_sequentially(file, size_at_open, symbol, still_wanted);
}

std::int64_t count_symbol(NameBuffer& name_buffer, unsigned char symbol,
                          const StillWanted& still_wanted, const CountSettings& settings) {
  name_buffer.back() = '\0';  // the name is a zero-terminated text whatever the caller left
  const std::string_view name(name_buffer.data());

  const platform::OpenedFile opened = platform::open_regular_file(name_buffer.data());
  if (!opened.file) return cant_open_reply(name_buffer);

  FileCount counted;
  if (opened.generated) {
    const std::optional<std::int64_t> symbols = count_generated_file(opened.file, symbol, settings);
    if (!symbols) return cant_open_reply(name_buffer);
    counted.symbols = *symbols;
  } else {
    counted = count_open_file(opened.file, opened.size, symbol, still_wanted, settings);
  }
  const std::string escaped_name = platform::escape_file_name(name);
  if (counted.abandoned) {
    platform::log_line("(Server): file:%s, count stopped: the client has gone\n",
                       escaped_name.c_str());
    return count_abandoned;
  }
  platform::log_line("(Server): file:%s, symbols = %" PRId64 "\n", escaped_name.c_str(),
                     counted.symbols);
  return counted.symbols;
}

}  // namespace counting
