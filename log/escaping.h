// The log's escaping policy: bytes a client sent (a file name, a length field, a symbol), or a
// name service's answer about it, shown in a log line or a message so that they can neither forge
// a line nor drive a terminal, and two names that differ never read alike.
#pragma once

#include <string>
#include <string_view>

namespace logging {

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

// Only the ASCII controls of `text` (0x00-0x1F and 0x7F) written as \xNN, everything else as it
// is: for a message that shows text which may hold escapes of its own already (a client program's
// usage error, quoting an argument), so that it stays on its one line.
std::string escape_control_bytes(std::string_view text);

// A file name from a client, as escape_client_bytes makes it safe for a log line, but first read
// as the system reads it when it opens the file (platform::file_name_text): on Windows in the ANSI
// code page (so a byte E9 that opens é.txt in Windows-1252 is logged as é), turned into UTF-8;
// elsewhere as it is. Bytes the code page has no character for are logged as \xNN.
std::string escape_file_name(std::string_view name);

}  // namespace logging
