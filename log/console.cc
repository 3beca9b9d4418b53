// The log: formatting of whole lines, the lines a thread holds for a moment, where they go, and
// the priorities the journal reads at their start.
#include "log/console.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "log/log_files.h"
#include "platform/console_output.h"

namespace logging {
namespace {

// Room for every ordinary log line; longer ones are formatted on the heap instead.
constexpr size_t line_room = 1024;

// The first room HeldLogLines takes: enough for a dialogue's lines between two waits, most times.
constexpr size_t first_held_room = 256;

// The lines this thread holds, if it holds any.
thread_local HeldLogLines* held_lines = nullptr;

// Set by end_log.
std::atomic<bool> log_ended{false};

// Writes whole `lines` to the log files once a service has sent the log there, else to the
// console; nothing once the log has ended.
void write_lines(std::string_view lines) noexcept {
  if (log_ended.load(std::memory_order_relaxed)) return;
  if (!write_to_log_files(lines)) platform::write_console_line(lines);
}

// Writes `line` now, or adds it to the lines this thread holds.
void emit_line(std::string_view line) noexcept {
  if (held_lines != nullptr) {
    held_lines->hold(line);
  } else {
    write_lines(line);
  }
}

// "<N>", the priority a line starts with for the journal.
constexpr size_t priority_prefix_size = 3;
void write_priority_prefix(Priority priority, char* prefix) noexcept {
  prefix[0] = '<';
  prefix[1] = static_cast<char>('0' + static_cast<int>(priority));
  prefix[2] = '>';
}

// `text` with `prefix` at the start of each of its lines: for the journal, which reads a priority
// at the start of each line.
std::string with_prefix_on_each_line(std::string_view text, std::string_view prefix) {
  std::string prefixed;
  prefixed.reserve(text.size() + 2 * prefix.size());
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    prefixed += prefix;
    prefixed += text.substr(start, end - start);
    start = end;
  }
  return prefixed;
}

// Writes `line`, which starts with `prefix` (none, or its priority for the journal), now or among
// the lines this thread holds; a text of several lines gets the prefix on each.
void emit_prefixed(std::string_view line, std::string_view prefix) {
  const size_t line_feed = prefix.empty() ? std::string_view::npos : line.find('\n');
  if (line_feed != std::string_view::npos && line_feed + 1 < line.size()) {
    return emit_line(with_prefix_on_each_line(line.substr(prefix.size()), prefix));
  }
  emit_line(line);
}

// Formats one line, after `priority`'s prefix when `prefixed`, and writes it now, or adds it to
// the lines this thread holds. Never inlined: its room for the line stays off the stack of a
// thread whose held lines take the line themselves (HeldLogLines::hold_formatted), which then
// waits for its client a page less deep.
[[gnu::noinline]] void format_and_emit(Priority priority, bool prefixed, const char* format,
                                       va_list args) {
  char line[line_room];
  const size_t prefix_size = prefixed ? priority_prefix_size : 0;
  if (prefixed) write_priority_prefix(priority, line);
  const std::string_view prefix(line, prefix_size);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(line + prefix_size, sizeof line - prefix_size, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  const size_t size = prefix_size + static_cast<size_t>(length);
  if (size < sizeof line) {
    va_end(again);
    emit_prefixed({line, size}, prefix);
    return;
  }
  std::string long_line(size + 1, '\0');
  long_line.replace(0, prefix_size, prefix);
  std::vsnprintf(long_line.data() + prefix_size, long_line.size() - prefix_size, format, again);
  va_end(again);
  emit_prefixed({long_line.data(), size}, prefix);
}

// Whether lines start with their priority; see console_priorities.
std::atomic<bool>& priorities_on() noexcept {
  static std::atomic<bool> on{platform::is_journal(platform::StandardStream::output)};
  return on;
}

}  // namespace

HeldLogLines::HeldLogLines() noexcept {
  write_held_log_lines();  // lines held before come first
  outer_ = std::exchange(held_lines, this);
}

HeldLogLines::~HeldLogLines() {
  write();
  held_lines = outer_;
}

void HeldLogLines::hold(std::string_view line) noexcept {
  if (!room_for(line.size())) {
    write();
    if (!room_for(line.size())) return write_lines(line);
  }
  std::memcpy(lines_.get() + size_, line.data(), line.size());
  size_ += line.size();
}

bool HeldLogLines::hold_formatted(const char* format, va_list args) noexcept {
  // The first room is taken before the first line, so that it is formatted once, not measured
  // first; a failure to take it is met again below.
  if (room_ == 0) static_cast<void>(room_for(first_held_room));
  va_list again;
  va_copy(again, args);
  const size_t left = room_ - size_;
  const int length = std::vsnprintf(left > 0 ? lines_.get() + size_ : nullptr, left, format, args);
  bool held = length >= 0 && static_cast<size_t>(length) < left;
  // One more byte for vsnprintf's closing zero, which the next line overwrites.
  if (!held && length >= 0 && room_for(static_cast<size_t>(length) + 1)) {
    std::vsnprintf(lines_.get() + size_, room_ - size_, format, again);
    held = true;
  }
  va_end(again);
  if (held) size_ += static_cast<size_t>(length);
  return held;
}

bool HeldLogLines::room_for(std::size_t more) noexcept {
  if (more <= room_ - size_) return true;
  if (more > held_lines_room - size_) return false;
  const size_t room =
      std::min(held_lines_room, std::max({first_held_room, 2 * room_, size_ + more}));
  std::unique_ptr<char[]> lines(new (std::nothrow) char[room]);
  if (!lines) return false;
  if (size_ > 0) std::memcpy(lines.get(), lines_.get(), size_);
  lines_ = std::move(lines);
  room_ = room;
  return true;
}

void HeldLogLines::write() noexcept {
  if (size_ == 0) return;
  write_lines({lines_.get(), size_});
  size_ = 0;
}

void write_held_log_lines() noexcept {
  if (held_lines != nullptr) held_lines->write();
}

void end_log() noexcept { log_ended.store(true); }

void log_formatted(Priority priority, const char* format, va_list args) {
  const bool prefixed = priorities_on().load(std::memory_order_relaxed);
  // Held lines are formatted straight into the room that holds them, but for the journal, where
  // the line is first formatted after its prefix.
  if (held_lines != nullptr && !prefixed) {
    va_list attempt;
    va_copy(attempt, args);
    const bool held = held_lines->hold_formatted(format, attempt);
    va_end(attempt);
    if (held) return;
  }
  format_and_emit(priority, prefixed, format, args);
}

void log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(Priority::info, format, args);
  va_end(args);
}

void log_line_at(Priority priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted(priority, format, args);
  va_end(args);
}

bool console_priorities() noexcept { return priorities_on().load(std::memory_order_relaxed); }

void set_console_priorities(bool on) noexcept {
  priorities_on().store(on, std::memory_order_relaxed);
}

void error_output(std::string_view text) noexcept {
  if (platform::is_journal(platform::StandardStream::error)) {
    char prefix[priority_prefix_size];
    write_priority_prefix(Priority::error, prefix);
    try {
      const std::string prefixed = with_prefix_on_each_line(text, {prefix, sizeof prefix});
      std::fwrite(prefixed.data(), 1, prefixed.size(), stderr);
      return;
    } catch (...) {
      // No memory for the prefixes: the text goes as it is, which the journal ranks as info.
    }
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace logging
