// The server's console log: whole lines on standard output, and the escaping of client bytes in
// them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Formats one log line printf-style and writes it to standard output with a single write(), so
// lines from different threads never mix within a line and reach a file or pipe at once (nothing
// is buffered in the process, so a server stopped from outside loses no log). Safe from any thread.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns text that came from a client in a form safe to put in a log line: control bytes
// (0x00-0x1F, 0x7F) and the backslash become \xNN, so a client can neither forge a log line nor
// send terminal escapes, and every logged byte can be read back unambiguously.
std::string escape_client_bytes(std::string_view text);

}  // namespace platform
