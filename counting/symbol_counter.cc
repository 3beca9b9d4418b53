// The symbol counter: opens the named file, tallies the symbol block by block (a large file in
// ranges, on several threads at once: range_count.cc), reports.
#include "counting/symbol_counter.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "counting/range_count.h"
#include "counting/reading.h"
#include "counting/text_mode.h"
#include "log/console.h"
#include "log/escaping.h"
#include "platform/file.h"
#include "platform/served_folder.h"
#include "platform/system_error.h"
#include "platform/thread.h"

namespace counting {
namespace {

// Reads the file from its start to its end on the calling thread, one block after the other.
// still_wanted (unless empty) is asked each time another still_wanted_interval has been counted and
// a read brings more: never before the first interval (a smaller file is never asked about), and
// never once the file has been read to its end (a count that has read everything is answered).
// At its first false the count so far is returned as abandoned.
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
// allow: settings.generated_limit bytes, settings.generated_cpu_time_limit of the thread's own CPU
// time, and settings.generated_backstop on the clock. Such files are small or endless, so a block
// on the stack does. Returns nullopt when the file still yields data beyond any of them, since no
// exact count can be given for it.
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

// The can't-open result, for `why`.
CountResult cant_open(CantOpen why) {
  return {.outcome = CountResult::Outcome::cant_open, .cant_open = why};
}

// Why a file can't be opened, for a failure of the system's of the kind `kind`.
CantOpen kind_of_failure(platform::ErrorKind kind) {
  switch (kind) {
    case platform::ErrorKind::not_found:
      return CantOpen::not_found;
    case platform::ErrorKind::access_denied:
      return CantOpen::access_denied;
    case platform::ErrorKind::no_descriptors:
      return CantOpen::no_descriptors;
    case platform::ErrorKind::no_memory:
      return CantOpen::no_memory;
    default:
      return CantOpen::other_error;
  }
}

// The can't-open result for a file that `opened` could not open.
CountResult cant_open(const platform::OpenedFile& opened) {
  switch (opened.failure) {
    case platform::OpenFailure::not_a_regular_file:
      return cant_open(CantOpen::not_a_regular_file);
    case platform::OpenFailure::outside_served_folder:
      return cant_open(CantOpen::outside_served_folder);
    case platform::OpenFailure::system_error:
      break;
  }
  CountResult result = cant_open(kind_of_failure(opened.error.kind));
  result.system_error = opened.error.number;
  return result;
}

}  // namespace

OpenedThroughShortage open_through_shortage(const std::function<platform::OpenedFile()>& open,
                                            const StillWanted& still_wanted,
                                            std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause = first_shortage_pause;
  for (;;) {
    OpenedThroughShortage result{.opened = open()};
    const platform::OpenedFile& opened = result.opened;
    const bool shortage = !opened.file && opened.failure == platform::OpenFailure::system_error &&
                          (opened.error.kind == platform::ErrorKind::no_descriptors ||
                           opened.error.kind == platform::ErrorKind::no_memory);
    if (!shortage) return result;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return result;
    if (still_wanted && !still_wanted()) return {.opened = {}, .abandoned = true};
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(2 * pause, longest_shortage_pause);
  }
}

FileCount count_open_file(const platform::File& file, std::uintmax_t size_at_open,
                          unsigned char symbol, const StillWanted& still_wanted,
                          const CountSettings& settings) {
  // Reading is sequential (range by range); the kernel may read ahead further. Only advice.
  if (size_at_open > small_block_size) platform::advise_sequential(file);

  if (size_at_open >= settings.range_threshold) {
    if (const std::optional<FileCount> counted =
            count_in_ranges(file, size_at_open, symbol, still_wanted, settings)) {
      return *counted;
    }
  }
  return count_sequentially(file, size_at_open, symbol, still_wanted);
}

CountResult count_symbol(const char* name, unsigned char symbol, const StillWanted& still_wanted,
                         const CountSettings& settings) {
  OpenedThroughShortage open = open_through_shortage(
      [name, &settings] {
        return settings.served_folder != nullptr
                   ? platform::open_regular_file_beneath(*settings.served_folder, name)
                   : platform::open_regular_file(name);
      },
      still_wanted, settings.shortage_wait);
  if (open.abandoned) {
    logging::log_line("(Server): file:%s, count stopped: the client has gone\n",
                      logging::escape_file_name(name).c_str());
    return {.outcome = CountResult::Outcome::abandoned};
  }
  const platform::OpenedFile& opened = open.opened;
  if (!opened.file) {
    const CountResult result = cant_open(opened);
    // The can't-open reply says nothing of why; these say why where it is not the file's doing.
    const char* const why = result.cant_open == CantOpen::outside_served_folder
                                ? "outside the served folder"
                            : result.cant_open == CantOpen::no_descriptors ? "no descriptor free"
                            : result.cant_open == CantOpen::no_memory      ? "memory too short"
                                                                           : nullptr;
    if (why != nullptr) {
      logging::log_line("(Server): file:%s, %s\n", logging::escape_file_name(name).c_str(), why);
    }
    return result;
  }

  FileCount counted;
  if (opened.generated) {
    const std::optional<std::int64_t> symbols = count_generated_file(opened.file, symbol, settings);
    if (!symbols) return cant_open(CantOpen::too_much_generated_data);
    counted.symbols = *symbols;
  } else {
    counted = count_open_file(opened.file, opened.size, symbol, still_wanted, settings);
  }
  const std::string escaped_name = logging::escape_file_name(name);
  if (counted.abandoned) {
    logging::log_line("(Server): file:%s, count stopped: the client has gone\n",
                      escaped_name.c_str());
    return {.outcome = CountResult::Outcome::abandoned};
  }
  logging::log_line("(Server): file:%s, symbols = %" PRId64 "\n", escaped_name.c_str(),
                    counted.symbols);
  return {.outcome = CountResult::Outcome::counted, .symbols = counted.symbols};
}

}  // namespace counting
