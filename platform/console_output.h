// Inside the platform layer: how one formatted log line reaches standard output.
#pragma once

#include <string_view>

namespace platform {

// Writes `line` (one or more whole lines, each ending with a line feed) to standard output as one
// write, going on after a signal or a short write; lines end as text lines end on this system. A
// console that can't be written to loses the line; the caller carries on. Once the log has been
// sent to files (log_files.h), the line goes there instead.
void write_console_line(std::string_view line) noexcept;

}  // namespace platform
