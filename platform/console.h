// The server's console log: whole lines on standard output, and the escaping of client bytes in
// them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Formats one log line printf-style and writes it to standard output with a single write, so
// lines from different threads never mix within a line and reach a file or pipe at once (nothing
// is buffered in the process, so a server stopped from outside loses no log). Safe from any thread.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
//   - the bytes of the valid sequences of the invisible (default-ignorable) code points U+00AD,
//     U+200B-U+200F, U+2060-U+2064, U+FEFF, U+FFF9-U+FFFB and the tags U+E0000-U+E007F, so that
//     names that differ only by them never read alike.
// Every other UTF-8 sequence is kept as it is, so names in any script and emoji stay readable.
std::string escape_client_bytes(std::string_view text);

// A file name from a client, as escape_client_bytes makes it safe for a log line, but first read
// as the system reads it when it opens the file: on Windows in the ANSI code page (so a byte E9
// that opens é.txt in Windows-1252 is logged as é), turned into UTF-8; elsewhere as it is. Bytes
// the code page has no character for are logged as \xNN.
std::string escape_file_name(std::string_view name);

}  // namespace platform
