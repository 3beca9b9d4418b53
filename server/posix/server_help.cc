// The server's --help on Linux: systemd, root and the manual page.
#include "server/server_help.h"

namespace server {

// The view is of a string literal, which lasts as long as the process; text built here at run time
// would leave it dangling.
std::string_view server_help_for_this_system() {
  // Adjacent literals join with nothing between them, so each output line needs its own \n.
  return "Stop it with Ctrl-C, kill or systemctl stop.\n"
         "\n"
         "Without --root it answers anyone who can reach it about every file its\n"
         "account can read: never run it as root on a network others can reach. Port 666\n"
         "is below 1024: on Linux, run it as the service symbol-server.service, which\n"
         "serves /var/lib/symbol-server as /etc/symbol-server/symbol-server.conf says\n"
         "(symbol-server.conf(5)), or give it the CAP_NET_BIND_SERVICE capability (see\n"
         "\"Running without root\" in docs/operations.md), or --listen on a port above\n"
         "1023.\n"
         "\n"
         "More in symbol-server(8) (man 8 symbol-server), in the README and in docs/\n"
         "(in /usr/share/doc/symbol-server where the package is installed).\n";
}

// Both values are ignored: check_configuration prints this text only when it isn't empty, so
// --check adds no line about log keeping.
std::string log_keeping_text(int, int) { return {}; }

std::string_view root_line_advice() {
  return "name the folder to serve, or write root = / to serve every file";
}

// The same LF that shipped_configuration has.
std::string_view configuration_line_end() { return "\n"; }

}  // namespace server
