// symbol-server: tells each TCP client on port 666 how often one byte occurs in a named file.
// Takes no options: --help and --version print and exit, and any other argument is ignored. Runs
// as the service when the system's service manager starts it (Windows), else on the console.
#include <cstdio>
#include <string_view>
#include <vector>

#include "server/command_line.h"
#include "server/service.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (server::read_command_line(arguments)) {
    case server::Request::show_help:
      std::fputs(server::usage_text().c_str(), stdout);
      return 0;
    case server::Request::show_version:
      std::fputs(server::version_text().c_str(), stdout);
      return 0;
    case server::Request::serve:
      break;
  }
  return server::run_service_or_console();
}
