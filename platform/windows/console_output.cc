// Log lines to the standard output handle, each line ending with CR LF.
#include "platform/console_output.h"

#include <windows.h>

#include <string>

namespace platform {

void write_console_line(std::string_view line) noexcept {
  // Standard output of a Windows console program is in text mode, where a line ends with CR LF:
  // every line feed of the line is written so. The escaping of client bytes leaves none of theirs.
  std::string text;
  try {
    text.reserve(line.size() + 4);
    for (const char c : line) {
      if (c == '\n') text += '\r';
      text += c;
    }
  } catch (...) {
    return;  // no memory for the line: it is lost, as on a console that can't be written to
  }
  const HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (console == nullptr || console == INVALID_HANDLE_VALUE) return;
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(console, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
      return;
    }
    data += written;
    size -= written;
  }
}

}  // namespace platform
