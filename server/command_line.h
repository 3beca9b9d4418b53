// The server's command line: its options, and --help and --version, which would otherwise start a
// server on every address of the machine for someone who only asked.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "server/settings.h"

namespace server {

// What the arguments after the program's name ask for.
enum class Request {
  serve,         // no argument, or only options the server knows: the server starts
  show_help,     // an argument --help or -h (or /? or -? on Windows)
  show_version,  // an argument --version, and no --help
  check,         // --check: read and check the settings, print them, and exit
  write_config,  // --write-config FILE: write a configuration file of the options, and exit
  refuse,        // an argument that is not an option, an option the server does not know, one
                 // without its value, or one given twice
};

// Exit status after a command line or settings that were refused: 2, as other programs give for a
// usage error.
inline constexpr int usage_error = 2;

struct CommandLine {
  Request request = Request::serve;
  // For Request::serve, check and write_config: the options' settings and --config's file.
  SettingsSource settings{};
  std::string error{};  // for Request::refuse: one line naming the culprit, without a line feed
  std::string write_config_file{};  // for Request::write_config: its FILE
};

// Reads the arguments after the program's name. --help (and its kin) wins over everything, then
// --version; otherwise every argument must be an option of the settings' table (--NAME VALUE or
// --NAME=VALUE), --config FILE, --check or --write-config FILE (not with --config or --check),
// each given once (listen once for each address), with a value: an option ignored would be a
// setting the user believes in and the server doesn't keep. The values themselves, and the file,
// are read by read_settings.
[[nodiscard]] CommandLine read_command_line(std::span<const std::string_view> arguments);

// What --help prints: what the server does, its options, how to stop it and run it as a service
// on this system, and where to read more.
std::string usage_text();

// What --version prints: "symbol-server VERSION" and a line feed.
std::string version_text();

}  // namespace server
