// The server as the system's service, or as the console program: one program, told apart by how
// it was started (see platform/service.h).
#pragma once

#include <chrono>
#include <span>
#include <string_view>

#include "server/command_line.h"

namespace server {

// The service's name, as registered with the service manager; its folders are named after it.
inline constexpr const char* service_name = "symbol-server";

// How long a service asked to stop waits for the clients it is still serving before it ends,
// and ends them with it.
inline constexpr std::chrono::seconds clients_stop_bound{5};

// Waits until no connection is left (live_connections is 0: every accepted connection has
// closed) or `bound` has passed, whichever comes first.
void wait_for_clients(std::chrono::milliseconds bound);

// The end of a server that no longer accepts: logs "Stopping: N clients on line, given up to 5 s
// to finish" (or "Stopping: no client on line"), lets them finish for up to clients_stop_bound,
// logs "Cut at the stop: [ADDRESS]" for each one still there (the process's end cuts it), then
// "Stopped", and ends the log (logging::end_log), so that line stays its last.
void stop_gently();

// Runs the server as the service when the system's service manager started this process, else as
// the console program, with the settings `command_line` gives (it must outlive the call); a
// service reads its own configuration file when --config names none (see
// platform::service_configuration_file), and refuses to start without it. Both run one sequence:
// the settings read and checked (read_settings), start_server, the accept loop until a stop is
// asked for (stop_accepting: a service's stop; SIGTERM or SIGINT on the console, where a second
// signal ends it at once) or a listening socket fails, then stop_gently. Returns the exit status:
// usage_error for settings refused (a missing file, a line or an option it can't take, a root
// that can't be served), the reasons on standard error, in a service's log and the system's log;
// then for the console startup_failed when start_server fails and 0 otherwise (a listening socket
// that failed ends it at once, after "Error accept ERROR"); for the service the system's error
// number of a start-up step or a listening socket that failed, else 0.
int run_service_or_console(const CommandLine& command_line);

}  // namespace server
