// The operands of the client programs: SYMBOL, a byte written the way a shell user can type it,
// and the question that FILE and SYMBOL ask together.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/dialogue.h"

namespace client {

// One character ("e"), an escape ("\n", "\r", "\t", "\0", "\\") or a hex byte ("0x0A", "0xff").
// nullopt for anything else.
std::optional<unsigned char> parse_symbol(std::string_view text);

// How parse_symbol's forms are explained to users, for --help.
inline constexpr std::string_view symbol_forms =
    "SYMBOL is one byte: a character (e), an escape (\\n \\r \\t \\0 \\\\) or hex (0x0A).";

// Whether `file_name` starts from a root of the server's machine rather than from its working
// folder. The server may run on either system, so the forms of both count: "/etc/hosts",
// "\\dir\\f", "C:\\dir\\f", "C:/dir/f".
bool names_a_root(std::string_view file_name);

// The question that the operands FILE and SYMBOL ask. When one of them can't be asked, reports
// it as a wrong command line of `program` (see usage_error) and returns nullopt: the program then
// exits with exit_usage.
std::optional<Question> question_from_operands(std::string_view program,
                                               const std::vector<std::string>& operands);

}  // namespace client
