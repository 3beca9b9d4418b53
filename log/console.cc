// The log: formatting of whole lines, the lines a thread holds for a moment, and where they go.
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

// Formats one line and writes it now, or adds it to the lines this thread holds. Never inlined: its
// room for the line stays off the stack of a thread whose held lines take the line themselves
// (HeldLogLines::hold_formatted), which then waits for its client a page less deep.
[[gnu::noinline]] void format_and_emit(const char* format, va_list args) {
  char line[line_room];
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(line, sizeof line, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof line) {
    va_end(again);
    emit_line({line, static_cast<size_t>(length)});
    return;
  }
  std::string long_line(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(long_line.data(), long_line.size(), format, again);
  va_end(again);
  emit_line({long_line.data(), static_cast<size_t>(length)});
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

void log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (held_lines != nullptr) {
    va_list attempt;
    va_copy(attempt, args);
    const bool held = held_lines->hold_formatted(format, attempt);
    va_end(attempt);
    if (held) {
      va_end(args);
      return;
    }
  }
  format_and_emit(format, args);
  va_end(args);
}

}  // namespace logging
