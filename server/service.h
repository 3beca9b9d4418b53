// The server as the system's service, or as the console program: one program, told apart by how
// it was started (see platform/service.h).
#pragma once

#include <chrono>

#include "server/command_line.h"

namespace server {

// The service's name, as registered with the service manager; its folders are named after it.
inline constexpr const char* service_name = "symbol-server";

// How long a service asked to stop waits for the clients it is still serving before it ends,
// and ends them with it.
inline constexpr std::chrono::seconds clients_stop_bound{5};

// How long after a stop signal the process ends whatever its threads wait for: the stop bound and
// a margin for the stop's own steps, well within the 15 s a service manager gives a stop (the
// unit's TimeoutStopSec). Only a log that can't be written (a console nobody reads, a terminal
// paused with Ctrl-S) holds a stop that long; its last lines are dropped, and the status is 0.
inline constexpr std::chrono::seconds stop_deadline = clients_stop_bound + std::chrono::seconds(3);

// Waits until no connection is left (live_connections is 0: every accepted connection has
// closed) or `bound` has passed, whichever comes first.
void wait_for_clients(std::chrono::milliseconds bound);

// The end of a server that no longer accepts: logs "Stopping: N clients on line, given up to 5 s
// to finish" (or "Stopping: no client on line"), counting the connections whose dialogue has not
// ended (open_dialogues), lets every connection finish for up to clients_stop_bound, logs "Cut at
// the stop: [ADDRESS]" for each one still in its dialogue then (the process's end cuts it), then
// "Stopped", and ends the log (logging::end_log), so that line stays its last. A connection whose
// dialogue has ended (it lingers after its reply, or its client keeps it open) is waited for, but
// neither counted nor named: it had its answer.
void stop_gently();

// Reads and checks the settings `source` gives as a start would (read_settings: the file, the
// options, the listen addresses against each other, the served folder opened), without binding or
// listening: prints the settings that would be in force on standard output, in the words of the
// start's log, and returns 0; or prints each error on standard error, "FILE:LINE: reason", and
// returns usage_error.
[[nodiscard]] int check_configuration(const SettingsSource& source);

// Runs the server with the settings `command_line` gives (it must outlive the call): as the
// service when the system's service manager started this process, reading the service's own
// configuration file unless --config names one; else as the console program, which SIGTERM and
// SIGINT stop gently. Returns the exit status: usage_error when the settings are refused (why on
// standard error, and a service's in its log and the system's log); after a start-up step that
// failed, startup_failed for the console and the system's error number for the service; after a
// listening socket that failed, 0 for the console and that socket's error for the service; else 0.
[[nodiscard]] int run_service_or_console(const CommandLine& command_line);

}  // namespace server
