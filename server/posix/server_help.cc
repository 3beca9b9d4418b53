// The server's --help on Linux: systemd, root and the manual page.
#include "server/server_help.h"

namespace server {

std::span<const std::string_view> system_help_options() { return {}; }

std::string_view server_help_for_this_system() {
  return "Stop it with Ctrl-C, kill or systemctl stop.\n"
         "\n"
         "It answers anyone who can reach port 666 about every file its account can\n"
         "read: never run it as root on a network others can reach. Port 666 is below\n"
         "1024: on Linux, run it as the service symbol-server.service, or give it the\n"
         "CAP_NET_BIND_SERVICE capability (see \"Running without root\" in\n"
         "docs/operations.md).\n"
         "\n"
         "More in symbol-server(8) (man 8 symbol-server), in the README and in docs/\n"
         "(in /usr/share/doc/symbol-server where the package is installed).\n";
}

}  // namespace server
