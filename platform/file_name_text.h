// How the system reads a file name a client sent, as text: what the log shows of a name is what
// the system opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `name` as the system reads it when it opens the file, in UTF-8: on Windows read in the ANSI code
// page, as CreateFileA reads it (so a byte E9 that opens é.txt in Windows-1252 is é); elsewhere
// the bytes as they are, which is what open() takes. No value when some of its bytes are no
// character in the code page (a lead byte without its trail byte, in a code page of double-byte
// characters).
[[nodiscard]] std::optional<std::string> file_name_text(std::string_view name);

}  // namespace platform
