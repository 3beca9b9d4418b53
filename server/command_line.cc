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

std::string usage_text() {
  const std::string port = std::to_string(listen_port);
  return "usage: symbol-server\n"
         "Listens on TCP port " +
         port +
         " of every IPv4 address of this machine and tells each client how often one\n"
         "byte occurs in a file it names, read as text: a relative name is taken in the folder\n"
         "the server was started in. Logs every connection and every step of each dialogue on\n"
         "standard output, and runs until it is stopped (Ctrl-C, kill, systemctl stop).\n"
         "\n"
         "The server takes no options and reads no configuration: any argument other than these\n"
         "two is ignored.\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n"
         "\n"
         "It answers anyone who can reach port " +
         port +
         " about every file its account can read: never run it\n"
         "as root on a network others can reach. Port " +
         port +
         " is below 1024; on Linux, run it as the\n"
         "service symbol-server.service, or give it the CAP_NET_BIND_SERVICE capability.\n"
         "\n"
         "More in symbol-server(8) (man 8 symbol-server) and in the README\n"
         "(/usr/share/doc/symbol-server/README.md where the package is installed).\n";
}

std::string version_text() { return "symbol-server " SYMBOL_SERVER_VERSION "\n"; }

}  // namespace server
