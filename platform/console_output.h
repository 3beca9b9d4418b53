// The console's raw write: bytes of log lines to standard output, with this system's line ends;
// and whether the standard streams lead to systemd's journal.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// How a line ends in this system's text: "\n", or "\r\n" on Windows. The log's lines end with a
// line feed; what goes to the console or a log file ends so.
extern const std::string_view text_line_end;

// Writes `line` (one or more whole lines, each ending with a line feed) to standard output as one
// write, going on after a signal or a short write; lines end with text_line_end. A console that
// can't be written to loses the line; the caller carries on.
void write_console_line(std::string_view line) noexcept;

// Standard output, where the log goes, or standard error, where a start-up failure is explained.
enum class StandardStream { output, error };

// Whether `stream` is connected to systemd's journal, which reads a priority at the start of each
// line it gets (sd-daemon(3)): systemd then sets JOURNAL_STREAM to the device and inode of that
// connection. Each stream is checked by itself, since either may have been sent elsewhere (a
// file, a pipe, a terminal). Decided for both at the first call, and so for the whole run.
// Any thread. Always false on Windows, where the service keeps log files instead.
[[nodiscard]] bool is_journal(StandardStream stream) noexcept;

// Whether `journal_stream`, as JOURNAL_STREAM writes it ("DEVICE:INODE", both in decimal), names
// the file of `device` and `inode`; false for any other text.
[[nodiscard]] bool journal_stream_names(std::string_view journal_stream, std::uint64_t device,
                                        std::uint64_t inode) noexcept;

}  // namespace platform
