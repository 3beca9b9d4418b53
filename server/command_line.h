// The server's command line: it takes no options, but answers --help and --version, which would
// otherwise start a server on every address of the machine for someone who only asked.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace server {

// What the arguments after the program's name ask for.
enum class Request {
  serve,         // anything else, or nothing: arguments are ignored and the server starts
  show_help,     // an argument --help or -h (or /? or -? on Windows)
  show_version,  // an argument --version, and no --help
};

Request read_command_line(std::span<const std::string_view> arguments);

// What --help prints: that the server takes no options, what it does, how to stop it and run it
// as a service on this system, and where to read more.
std::string usage_text();

// What --version prints: "symbol-server VERSION" and a line feed.
std::string version_text();

}  // namespace server
