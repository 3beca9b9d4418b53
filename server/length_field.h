// The two-character length fields by which a client announces the file name and the symbol field.
#pragma once

#include <string_view>

#include "protocol/wire.h"

namespace server {

using protocol::length_field_size;

// Reads a length field as a decimal integer: leading white space (blank, tab, LF, VT, FF, CR) is
// skipped, then an optional '+' or '-', then decimal digits up to the first other character (a
// zero byte included); without digits the value is 0. "05", "+5", " 5" and "5 " all give 5, two
// letters give 0, and "-9" gives -9, which the dialogue treats as a failed receive.
[[nodiscard]] int read_length_field(std::string_view field);

}  // namespace server
