// What the server says that differs from one system to another: --help, a root line's advice, and
// the configuration file its packages ship.
#pragma once

#include <string>
#include <string_view>

namespace server {

// The paragraphs of --help after its list of options, each line at most 79 columns: how to stop
// the server, run it as a service and let clients reach it, and where to read more.
std::string_view server_help_for_this_system();

// How long and how much of its log the service keeps, as --check says it: "Keeping the service's
// log files 30 days, 100 MiB at most". "" where the log goes to standard output and nothing is kept
// (POSIX systems).
std::string log_keeping_text(int days, int mib);

// What a configuration file without a root line is told to write instead: "name the folder to
// serve, or write root = / to serve every file", with this system's top folder (C:\ on Windows).
std::string_view root_line_advice();

// The configuration file this system's packages ship (LF line ends), which --write-config fills
// in, and the line end of a configuration file written here (CR LF on Windows, as its editors
// write them).
std::string_view shipped_configuration();
std::string_view configuration_line_end();

}  // namespace server
