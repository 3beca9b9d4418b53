// Log lines to the standard output handle, each line ending with CR LF; no journal.
#include "platform/console_output.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace platform {

const std::string_view text_line_end = "\r\n";

namespace {

// Writes all of `text` to a file or pipe, going on after short writes.
void write_bytes(HANDLE output, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

// Writes `text` (UTF-8) to a console window. A console reads the bytes given to WriteFile in its
// own output code page, seldom UTF-8, which would garble every name in another script; as UTF-16
// through WriteConsoleW, each character shows as itself. The text is valid UTF-8 (client bytes
// reach the log escaped), so the conversion loses nothing; should it fail, the bytes go as they
// are.
void write_to_console_window(HANDLE console, std::string_view text) {
  const int length = static_cast<int>(text.size());
  const int wide_length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return write_bytes(console, text);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), wide_length);
  const wchar_t* data = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, data, left, &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

// Writes `line` to `output` with each line feed as CR LF, in pieces from a buffer on the stack: for
// when memory is too short for the whole text. A console window then shows the bytes in its own
// code page, which garbles only names in other scripts.
void write_in_pieces(HANDLE output, std::string_view line) noexcept {
  char piece[1024];
  std::size_t used = 0;
  for (const char c : line) {
    if (used + text_line_end.size() > sizeof piece) {
      write_bytes(output, std::string_view(piece, used));
      used = 0;
    }
    if (c == '\n') {
      for (const char end : text_line_end) piece[used++] = end;
    } else {
      piece[used++] = c;
    }
  }
  write_bytes(output, std::string_view(piece, used));
}

}  // namespace

void write_console_line(std::string_view line) noexcept {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  // Standard output of a Windows console program is in text mode, where a line ends with CR LF:
  // every line feed of the line is written so. The escaping of client bytes leaves none of theirs.
  // The whole text goes in one write, so that lines other threads write never come between its
  // lines.
  try {
    std::string text;
    text.reserve(line.size() + 4);
    for (const char c : line) {
      if (c == '\n') {
        text += text_line_end;
      } else {
        text += c;
      }
    }
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) {
      write_to_console_window(output, text);
    } else {
      write_bytes(output, text);  // a file or a pipe gets the bytes as they are
    }
  } catch (...) {
    // No memory for the text: the lines are still written, in pieces, as the moments memory runs
    // short are those an operator most needs to see.
    write_in_pieces(output, line);
  }
}

// Windows has no journal: the service's lines go to its log files, the console's to a window, file
// or pipe.
bool is_journal(StandardStream) noexcept { return false; }

}  // namespace platform
