// The server as a service of the system's service manager, in the same program as the console
// server: how the program learns that the manager started it, tells the manager how it fares, and
// hears a stop. On Linux, systemd runs the console program as it is: there the program is never
// such a service, and the reports below do nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace platform {

// The service's life from start to stop, on a thread of the service manager's: returns 0 after a
// stop that was asked for, or the error number that ended it, which the manager keeps as the
// service's own exit code (`sc query` shows it), and which counts as a failure for its recovery.
using ServiceBody = int (*)();

// Called on the service manager's thread when a stop is asked for (a stop command, or the system
// shutting down). Returns at once; the body then ends within the service's stop bound.
using StopHandler = void (*)() noexcept;

// Called on the service manager's thread when the service is asked to read its configuration
// again (a parameter change). Returns at once; the reload runs on a thread of its own.
using ReloadHandler = void (*)() noexcept;

// Called once the service's folders are made, before its body: sends every log line to files in
// `folder` from then on. Returns 0, or the error number that ends the service before it starts.
using LogFolderHandler = int (*)(const std::filesystem::path& folder);

struct ServiceSetup {
  const char* name;  // the service's name, as registered; its folders are named after it too
  ServiceBody body;
  StopHandler on_stop;
  ReloadHandler on_reload = nullptr;  // none: the service does not take parameter changes
  // How long the body may take to end after on_stop, for the manager's patience.
  std::chrono::milliseconds stop_bound;
  LogFolderHandler send_log_to;
};

// When the service manager started this process as a service, runs it and returns true once it
// has stopped. Before `setup.body` runs, the working folder becomes the service's folder of files
// (%ProgramData%\NAME\files on Windows), and `setup.send_log_to` is given its log folder
// (%ProgramData%\NAME\log); a folder that can't be made, or a log that can't start there, ends the
// service with that error. Returns false at once when the process was started otherwise (from a
// console, by a script or another program): then it is the console program. Always false on POSIX
// systems.
[[nodiscard]] bool run_as_service(const ServiceSetup& setup);

// From the body, once it serves: tells the manager that the service runs and may be stopped; a
// stop asked for from now on calls `on_stop`. `serving` says what it serves, in the words of its
// log ("Listening on ..."), for the system's log. Nothing outside a service.
void report_service_running(const std::string& serving);

// The configuration file the service reads when its command line names none, or why it can't be
// named (the system's error number).
struct ConfigurationFileName {
  std::string name;  // empty where the service manager runs no service of this program
  int error = 0;
};

// The service's configuration file: %ProgramData%\NAME\NAME.conf on Windows, in the same folder as
// the service's folders of files and log, found the same way. None on POSIX systems, where the
// unit names its file with --config.
[[nodiscard]] ConfigurationFileName service_configuration_file(const char* name);

// Whether the service `name` is installed and running (a console program that can't bind its port
// then names it as the likely holder). Always false on POSIX systems, where the service manager
// runs no service of this program's own.
[[nodiscard]] bool service_is_running(const char* name);

// From the body: the service could not start, in words ("Error bind 10048: another program ...")
// for the system's own log (the Application event log, on Windows). Nothing outside a service.
void report_service_startup_failure(const std::string& text);

// From the running service: an error it goes on after (a reload refused, the settings in force
// kept), in words ("Reload refused: FILE:LINE: ..."), for the system's own log. Nothing outside a
// service.
void report_service_error(const std::string& text);

}  // namespace platform
