// The server's --help and --version; every other argument is ignored.
#include "server/command_line.h"

#include <algorithm>

#include "server/server_help.h"
#include "server/startup.h"

namespace server {

Request read_command_line(std::span<const std::string_view> arguments) {
  const auto given = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--help") || given("-h")) return Request::show_help;
  for (const std::string_view option : system_help_options()) {
    if (given(option)) return Request::show_help;
  }
  if (given("--version")) return Request::show_version;
  return Request::serve;
}

// The text names the port as it is; it would have to be rewritten for another.
static_assert(listen_port == 666);

std::string usage_text() {
  std::string help_options = "--help, -h";
  for (const std::string_view option : system_help_options()) {
    help_options += ", ";
    help_options += option;
  }
  return "usage: symbol-server\n"
         "Listens on TCP port 666 of every IPv4 address of this machine and tells each\n"
         "client how often one byte occurs in a file it names (at most 99 bytes), read as\n"
         "text: a relative name is taken in the folder the server was started in. Logs\n"
         "every connection and every step of each dialogue on standard output.\n"
         "\n"
         "The server takes no options and reads no configuration: any argument other\n"
         "than these is ignored.\n"
         "  " +
         help_options +
         "  print this text and exit\n"
         "  --version" +
         std::string(help_options.size() - 9, ' ') +
         "  print the version and exit\n"
         "\n" +
         std::string(server_help_for_this_system());
}

std::string version_text() { return "symbol-server " SYMBOL_SERVER_VERSION "\n"; }

}  // namespace server
