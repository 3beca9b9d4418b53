// Start-up, step by step: the banner, the sockets layer, the listening socket, and what a step
// that fails tells the console, standard error and the system's log.
#include "server/startup.h"

#include <cstdio>
#include <string>
#include <utility>

#include "log/console.h"
#include "log/escaping.h"
#include "platform/process.h"
#include "platform/service.h"
#include "server/startup_error.h"

namespace server {
namespace {

// Prints "Error STEP ERROR" on the console, and on standard error what that means and what to do
// ("symbol-server: another program already holds port 666 ..."), which the console's line, kept
// as it always was, doesn't say; a service tells the system's log too. Returns what start_server
// returns for it.
StartedServer report_startup_failure(const char* step, int error) {
  logging::log_line("Error %s %d\n", step, error);
  const std::string explanation = explain_startup_error(step, error, listen_port);
  std::fprintf(stderr, "symbol-server: %s\n", explanation.c_str());
  platform::report_service_startup_failure("Error " + std::string(step) + " " +
                                           std::to_string(error) + ": " + explanation);
  return {.listening_socket = {}, .error = error};
}

// A start-up step after the sockets layer started has failed: reports it, closes the listening
// socket (if there is one) and shuts the sockets layer down, in that order.
StartedServer startup_failure(const char* step, int error, platform::Socket& listening_socket) {
  StartedServer failed = report_startup_failure(step, error);
  listening_socket.reset();
  platform::stop_sockets();
  return failed;
}

}  // namespace

int open_served_files(const ServerOptions& options, ServedFiles& served) {
  if (options.root.empty()) return 0;
  // The folder would take the number of a standard descriptor left closed, and the log would be
  // written into it: they are filled first. Where they can't be, start_server says so and does not
  // start, so no folder is needed.
  if (platform::fill_closed_standard_descriptors() != 0) return 0;
  platform::OpenedServedFolder opened = platform::open_served_folder(options.root.c_str());
  if (!opened.folder) {
    // Said where the root was given: "--root DIR: ..." or "FILE:LINE: root DIR: ...".
    const std::string given_by = options.root_given_by.starts_with("--")
                                     ? options.root_given_by
                                     : options.root_given_by + ": root";
    const std::string explanation = given_by + " " + logging::escape_control_bytes(options.root) +
                                    ": " + platform::describe_served_folder_error(opened.error);
    // A line of the configuration file is named as compilers name one, FILE:LINE first.
    std::fprintf(stderr, "%s%s\n", options.root_given_by.starts_with("--") ? "symbol-server: " : "",
                 explanation.c_str());
    platform::report_service_startup_failure(explanation);
    return opened.error;
  }
  served.folder = std::move(opened.folder);
  return 0;
}

StartedServer start_server(const ServedFiles& served, int per_address_limit) {
  const int unfilled = platform::fill_closed_standard_descriptors();
  platform::ignore_broken_pipes();
  platform::raise_open_files_limit();
  platform::keep_console_from_pausing();
  logging::log_line("TCP SERVER DEMO\n");
  // With a standard descriptor left closed, the sockets opened next would take its number, and a
  // client's connection could receive the console log: the server does not start.
  if (unfilled != 0) return report_startup_failure("open /dev/null", unfilled);
  // The numbers in the error lines are the system's own: errno values, or Windows Sockets errors.
  if (int error = platform::start_sockets(); error != 0) {
    return report_startup_failure("WSAStartup", error);
  }
  platform::SocketOrError listening = platform::create_listening_socket();
  if (!listening.socket) return startup_failure("socket", listening.error, listening.socket);
  if (int error = platform::bind_to(listening.socket, {platform::any_address, listen_port});
      error != 0) {
    return startup_failure("bind", error, listening.socket);
  }
  if (int error = platform::start_listening(listening.socket, listen_backlog); error != 0) {
    return startup_failure("listen", error, listening.socket);
  }
  logging::log_line("Listen...\n");
  if (served.folder || per_address_limit > 0) {
    std::string serving = "Listening on " + platform::dotted_address(platform::any_address) + ":" +
                          std::to_string(listen_port);
    if (served.folder) {
      serving +=
          ", serving the files beneath " + logging::escape_client_bytes(served.folder->path());
    }
    if (per_address_limit > 0) {
      serving += ", at most " + std::to_string(per_address_limit) + " connections per address";
    }
    logging::log_line("%s\n", serving.c_str());
  }
  return {.listening_socket = std::move(listening.socket)};
}

}  // namespace server
