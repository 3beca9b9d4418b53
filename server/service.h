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
// the console program (run_server) with `options`, which `arguments` gave. The service reads
// `arguments` again with its default configuration file (serve_as_service); they must outlive the
// call. Returns the process's exit status.
int run_service_or_console(std::span<const std::string_view> arguments,
                           const ServerOptions& options);

// The console program: what `options` ask it to serve (open_served_files), start_server, then the
// accept loop until accepting fails, or until SIGTERM or SIGINT asks it to stop (POSIX systems),
// which ends it gently (stop_gently; a second signal ends it at once). Returns usage_error when
// what it is to serve can't be opened, startup_failed when start_server fails, and 0 when the
// accept loop ends (after "Error accept ERROR", at once) or after a gentle stop.
int run_server(const ServerOptions& options);

// The service from start to stop: "Service symbol-server VERSION starting" in its log, its
// settings from the process's arguments and its configuration file (the one --config names, else
// the service's own, platform::service_configuration_file), the file's name in the log, what they
// ask it to serve, start_server, then accepting until a stop is asked for (stop_accepting), then
// stop_gently. A file that is missing or that the server can't take ends the start, its reason in
// the log and the system's log: a service never serves unconfined because its file has gone.
// Returns 0 after a stop that was asked for, usage_error after a refused configuration, or the
// system's error number that ended it: that of the served folder or the start-up step that failed,
// or of the accept that ended the loop.
int serve_as_service();

}  // namespace server
