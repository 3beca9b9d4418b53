// symbol-server: tells each TCP client on port 666 how often one byte occurs in a named file.
// Reads its options (--help and --version print and exit, --check checks the settings,
// --write-config writes them as a configuration file; an argument it does not know stops it), then
// runs as the service when the system's service manager starts it (Windows), else on the console.
#include <cstdio>
#include <string_view>
#include <vector>

#include "log/console.h"
#include "server/command_line.h"
#include "server/config_writer.h"
#include "server/service.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const server::CommandLine command_line = server::read_command_line(arguments);
  switch (command_line.request) {
    case server::Request::show_help:
      std::fputs(server::usage_text().c_str(), stdout);
      return 0;
    case server::Request::show_version:
      std::fputs(server::version_text().c_str(), stdout);
      return 0;
    case server::Request::refuse:
      logging::error_output(command_line.error + "\n");
      return server::usage_error;
    case server::Request::check:
      return server::check_configuration(command_line.settings);
    case server::Request::write_config:
      return server::write_configuration_file(command_line.settings,
                                              command_line.write_config_file);
    case server::Request::serve:
      break;
  }
  return server::run_service_or_console(command_line);
}
