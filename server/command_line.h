// The server's command line: its options, and --help and --version, which would otherwise start a
// server on every address of the machine for someone who only asked.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_files.h"
#include "platform/socket.h"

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

// The server's settings as its options and its configuration file give them; each one left out
// keeps the server as it is without options.
struct ServerOptions {
  std::string root{};  // root: the served folder; empty for none
  // Where root was given, for messages: "--root", or "FILE:LINE" of the configuration file.
  std::string root_given_by{};
  int per_address_limit = 0;  // per-address-limit: connections at once from one address; 0: none
  // listen, one for each address: where the server listens; none for port 666 of every IPv4
  // address.
  std::vector<platform::Endpoint> listen{};
  // log-keep-days and log-keep-mib: how long and how much of a service's log files are kept. Only
  // the Windows service writes log files; elsewhere the log goes to standard output.
  int log_keep_days = logging::service_log_keep_days;
  int log_keep_mib = logging::service_log_keep_mib;

  // Whether any setting is given, so that the log says where the server listens and what it serves.
  bool any_given() const { return !root.empty() || per_address_limit > 0 || !listen.empty(); }
};

// The most connections at once from one address that per-address-limit takes.
inline constexpr int most_per_address_limit = 1000000;
// The most days and MiB that log-keep-days and log-keep-mib take: ten years, and 1 TiB.
inline constexpr int most_log_keep_days = 3650;
inline constexpr int most_log_keep_mib = 1048576;

struct CommandLine {
  Request request = Request::serve;
  ServerOptions options{};
  std::string configuration_file{};  // the configuration file read, if any
  std::string error{};  // for Request::refuse: one line naming the culprit, without a line feed
};

// Reads the arguments after the program's name, and the configuration file that --config names.
// --help (and its kin) wins over everything, then --version; otherwise an argument that is not an
// option the server knows is refused, as is an option given twice, without its value or with a
// value it can't take: an option ignored would be a setting the user believes in and the server
// doesn't keep. The configuration file holds `NAME = VALUE` lines with the options' names (root,
// per-address-limit, listen, log-keep-days, log-keep-mib), `#` comment lines and blank lines; a
// line the server can't take refuses the start with "FILE:LINE: what is wrong". Options given
// beside --config override the file's: --listen given once or more replaces every listen line of
// the file. Only listen may be given more than once, each time with another address.
// Without --config, `default_configuration_file` is read in its place when it is given (the file a
// service reads by default); it too must exist.
CommandLine read_command_line(std::span<const std::string_view> arguments,
                              std::string_view default_configuration_file = {});

// Reads the configuration file text `text`, named `file_name` in messages, into `options`: "", or
// "FILE:LINE: what is wrong" for the first line it can't take.
std::string read_configuration(std::string_view file_name, std::string_view text,
                               ServerOptions& options);

// What --help prints: what the server does, its options, how to stop it and run it as a service
// on this system, and where to read more.
std::string usage_text();

// What --version prints: "symbol-server VERSION" and a line feed.
std::string version_text();

}  // namespace server
