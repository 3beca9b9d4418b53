// The server's console log: whole lines on standard output, and the escaping of client bytes in
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Formats one log line printf-style and writes it to standard output with a single write, so
// lines from different threads never mix within a line and reach a file or pipe at once (nothing
// is buffered in the process, so a server stopped from outside loses no log), unless the calling
// thread holds its lines for a moment (see HeldLogLines). Safe from any thread.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
// writes what the first holds and holds in its place until it ends.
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
  HeldLogLines* outer_;
  std::size_t size_ = 0;
  char lines_[held_lines_room];
};

// Writes the lines the calling thread holds, if any (see HeldLogLines).
void write_held_log_lines() noexcept;

// Returns text that came from a client in a form safe to put in a log line, reading it as UTF-8.
// These bytes become \xNN, each on its own:
//   - the ASCII controls 0x00-0x1F and 0x7F, so a client can neither start a forged log line nor
//     send terminal escapes;
//   - a backslash where it would be read as the start of an escape (before an x, or before a byte
//     written as an escape), so every \x in the log is an escape; other backslashes stay as they
//     are, and a Windows name reads as it is written;
//   - every byte that is not part of a valid, shortest-form UTF-8 sequence (stray continuation
//     bytes, the lead bytes C0, C1 and F5-FF, cut-off sequences, overlong forms, surrogates, beyond
//     U+10FFFF), since a terminal may take such a byte, 0x9B above all, as a control; reading goes
//     on at the next byte, so a cut-off sequence never hides the text after it;
//   - the bytes of the valid sequences of the C1 controls U+0080-U+009F (C2 9B is CSI to a
//     terminal), the line and paragraph separators U+2028 and U+2029, and the bidirectional
//     controls U+061C, U+200E, U+200F, U+202A-U+202E and U+2066-U+2069, which draw nothing but
//     break or reorder the text around them;
//   - the bytes of the valid sequences of the code points that draw nothing: Unicode's whole
//     Default_Ignorable_Code_Point set (is_default_ignorable: soft hyphen, zero-width spaces and
//     joiners, variation selectors, fillers, tags, ...) and the interlinear annotation marks
//     U+FFF9-U+FFFB, so that names that differ only by them never read alike.
// Every other UTF-8 sequence is kept as it is, so names in any script stay readable; emoji too,
// but for the joiners, variation selectors (U+FE0F) and tags some of them are built with.
std::string escape_client_bytes(std::string_view text);

// Whether `code_point` is in Unicode's Default_Ignorable_Code_Point set.
bool is_default_ignorable(char32_t code_point) noexcept;

// A file name from a client, as escape_client_bytes makes it safe for a log line, but first read
// as the system reads it when it opens the file: on Windows in the ANSI code page (so a byte E9
// that opens é.txt in Windows-1252 is logged as é), turned into UTF-8; elsewhere as it is. Bytes
// the code page has no character for are logged as \xNN.
std::string escape_file_name(std::string_view name);

}  // namespace platform
