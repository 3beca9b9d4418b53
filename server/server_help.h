// What the server's --help says that differs from one system to another, and how a user of the
// system asks a program for help.
#pragma once

#include <span>
#include <string_view>

namespace server {

// The arguments that ask for help on this system besides --help and -h: "/?" and "-?" on
// Windows, as its own programs take them; none elsewhere.
std::span<const std::string_view> system_help_options();

// The paragraphs of --help after its list of options, each line at most 79 columns: how to stop
// the server, run it as a service and let clients reach it, and where to read more.
std::string_view server_help_for_this_system();

}  // namespace server
