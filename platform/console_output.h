// The console's raw write: bytes of log lines to standard output, with this system's line ends.
#pragma once

#include <string_view>

namespace platform {

// How a line ends in this system's text: "\n", or "\r\n" on Windows. The log's lines end with a
// line feed; what goes to the console or a log file ends so.
extern const std::string_view text_line_end;

// Writes `line` (one or more whole lines, each ending with a line feed) to standard output as one
// write, going on after a signal or a short write; lines end with text_line_end. A console that
// can't be written to loses the line; the caller carries on.
void write_console_line(std::string_view line) noexcept;

}  // namespace platform
