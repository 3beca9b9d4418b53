// The SYMBOL argument of the client programs: a byte written the way a shell user can type it.
#pragma once

#include <optional>
#include <string_view>

namespace client {

// One character ("e"), an escape ("\n", "\r", "\t", "\0", "\\") or a hex byte ("0x0A", "0xff").
// nullopt for anything else.
std::optional<unsigned char> parse_symbol(std::string_view text);

// How parse_symbol's forms are explained to users, for --help.
inline constexpr std::string_view symbol_forms =
    "SYMBOL is one byte: a character (e), an escape (\\n \\r \\t \\0 \\\\) or hex (0x0A).";

}  // namespace client
