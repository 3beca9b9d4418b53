// The server's --help and --version; every other argument is ignored.
#include "server/command_line.h"

#include <algorithm>

#include "server/listener.h"

namespace server {

Request read_command_line(std::span<const std::string_view> arguments) {
  const auto given = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--help")) return Request::show_help;
  if (given("--version")) return Request::show_version;
  return Request::serve;
}

// The text names the port as it is; it would have to be rewritten for another.
static_assert(listen_port == 666);

std::string usage_text() {
  return "usage: symbol-server\n"
         "Listens on TCP port 666 of every IPv4 address of this machine and tells each\n"
         "client how often one byte occurs in a file it names, read as text: a relative\n"
         "name is taken in the folder the server was started in. Logs every connection\n"
         "and every step of each dialogue on standard output, and runs until it is\n"
         "stopped (Ctrl-C, kill, systemctl stop).\n"
         "\n"
         "The server takes no options and reads no configuration: any argument other\n"
         "than these two is ignored.\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n"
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

std::string version_text() { return "symbol-server " SYMBOL_SERVER_VERSION "\n"; }

}  // namespace server
