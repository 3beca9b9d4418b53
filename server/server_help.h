// What the server's --help says that differs from one system to another.
#pragma once

#include <string_view>

namespace server {

// The paragraphs of --help after its list of options, each line at most 79 columns: how to stop
// the server, run it as a service and let clients reach it, and where to read more.
std::string_view server_help_for_this_system();

}  // namespace server
