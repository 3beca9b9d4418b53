// The server's log: whole lines on standard output (or in a service's log files, log_files.h),
// written at once or held for a moment. What a client sent is escaped for it by escaping.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string_view>

namespace logging {

// How much a log line matters, as the journal ranks it (sd-daemon(3)): a failure, something
// turned away or cut short, or the ordinary course of things.
enum class Priority { error = 3, warning = 4, info = 6 };

// Formats one log line printf-style and writes it to standard output with a single write, so
// lines from different threads never mix within a line and reach a file or pipe at once (nothing
// is buffered in the process, so a server stopped from outside loses no log), unless the calling
// thread holds its lines for a moment (see HeldLogLines). Where standard output is systemd's
// journal, each line written starts with its priority, "<6>" for this one (see
// console_priorities); elsewhere (a terminal, a pipe, a file, a service's log files) the line is
// written as it is. Safe from any thread.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// log_line for a line of another priority than Priority::info: "Error ..." lines at
// Priority::error, "Refused ..." at Priority::warning.
void log_line_at(Priority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes `text` (whole lines, each ending with a line feed) to standard error, for what a failed
// start tells the person who started the server. Where standard error is systemd's journal, each
// line starts with Priority::error's "<3>"; elsewhere the text is written as it is.
void error_output(std::string_view text) noexcept;

// Whether log lines start with their priority: decided at the first line from whether standard
// output is the journal (platform::is_journal), and so for the whole run, unless set here (as
// tests do, to see the lines the journal would get).
[[nodiscard]] bool console_priorities() noexcept;
void set_console_priorities(bool on) noexcept;

// Room for the lines one HeldLogLines holds: PIPE_BUF on Linux, so that the held lines written
// at once to a pipe never mix with another thread's lines.
inline constexpr std::size_t held_lines_room = 4096;

// While alive, holds the log lines of the thread that made it: log_line on that thread adds each
// line to the held ones instead of writing it, and write_held_log_lines writes them all with one
// write (so does its end, and a line that no longer fits). A thread that logs several lines
// without waiting in between then makes one system call for them instead of one each. The holder
// must write the held lines before the thread waits for anything (a receive that would wait, a
// count, a close that lingers), so that the console still shows each step as it happens. Lives on
// its thread's stack and is used by that thread alone; a second one on the same thread first
// writes what the first holds and holds in its place until it ends. Its room is taken from the heap
// as lines come (up to held_lines_room), not from the stack, where it would push every deeper call
// of the thread, such as one waiting for an idle client, a page further down; when memory is short,
// lines are written at once instead.
class HeldLogLines {
 public:
  HeldLogLines() noexcept;
  ~HeldLogLines();
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;

  // Adds `line` (whole lines, each ending with a line feed) to the held ones.
  void hold(std::string_view line) noexcept;
  // Writes the held lines with one write, and holds none.
  void write() noexcept;

 private:
  friend void log_formatted(Priority priority, const char* format, va_list args);

  // Formats one line straight into the room, and holds it; false, holding nothing more, when it
  // does not fit beside the lines held.
  bool hold_formatted(const char* format, va_list args) noexcept;
  // Whether `more` bytes fit beside the lines held, making room for them if they can.
  bool room_for(std::size_t more) noexcept;

  HeldLogLines* outer_;
  std::unique_ptr<char[]> lines_;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

// Writes the lines the calling thread holds, if any (see HeldLogLines).
void write_held_log_lines() noexcept;

// Ends the log: lines logged from now on, by any thread, are dropped, so that the line logged
// last (a stopped server's) stays the last while the process ends around threads still serving.
void end_log() noexcept;

}  // namespace logging
