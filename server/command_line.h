// The server's command line: its options, and --help and --version, which would otherwise start a
// server on every address of the machine for someone who only asked.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace server {

// What the arguments after the program's name ask for.
enum class Request {
  serve,         // no argument, or only options the server knows: the server starts
  show_help,     // an argument --help or -h (or /? or -? on Windows)
  show_version,  // an argument --version, and no --help
  refuse,        // an argument the server does not know, or an option without its value
};

// Exit status after a command line that was refused: 2, as other programs give for a usage error.
inline constexpr int usage_error = 2;

// The server's settings as its options give them; each one left out keeps the server as it is
// without options.
struct ServerOptions {
  std::string root{};  // --root DIR: the served folder; empty for none
};

struct CommandLine {
  Request request = Request::serve;
  ServerOptions options{};
  std::string error{};  // for Request::refuse: one line naming the culprit, without a line feed
};

// Reads the arguments after the program's name. --help (and its kin) wins over everything, then
// --version; otherwise an argument that is not an option the server knows is refused, as is an
// option given twice or without its value: an option ignored would be a setting the user believes
// in and the server doesn't keep.
CommandLine read_command_line(std::span<const std::string_view> arguments);

// What --help prints: what the server does, its options, how to stop it and run it as a service
// on this system, and where to read more.
std::string usage_text();

// What --version prints: "symbol-server VERSION" and a line feed.
std::string version_text();

}  // namespace server
