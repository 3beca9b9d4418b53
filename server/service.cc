// The server's life, one sequence for the console program and the service: its settings read,
// start-up, accepting until a stop is asked for or a listening socket fails, and the end once its
// clients have gone or the bound has passed.
#include "server/service.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "log/console.h"
#include "log/escaping.h"
#include "log/log_files.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/service_notify.h"
#include "server/accept_loop.h"
#include "server/live_connections.h"
#include "server/manager_status.h"
#include "server/reload.h"
#include "server/server_help.h"
#include "server/startup.h"

namespace server {
namespace {

// The command line the process was started with, for the service's body, which the service
// manager calls without arguments; set before it is started.
const CommandLine* service_command_line = nullptr;

// How often a stopping service looks whether its last client has gone.
constexpr std::chrono::milliseconds clients_poll_interval{50};

// A service's log: files in its log folder, named after the service.
int send_service_log_to(const std::filesystem::path& folder) {
  return logging::send_log_to_files(folder, service_name, logging::service_log_limits);
}

// How the accept loop serves, as the settings ask: the one place they are handed to it.
AcceptLoopSetup accept_loop_setup(const Settings& settings) {
  return {.served_folder = settings.served_folder,
          .per_address_limit = settings.options.per_address_limit};
}

enum class RunAs { console, service };

// The one sequence of the console and the service, from the settings to the end; returns the exit
// status (see run_service_or_console). The service's own steps are marked as such.
int run_server(RunAs run_as, const CommandLine& command_line) {
  const bool service = run_as == RunAs::service;
  std::string default_configuration_file;
  if (service) {
    logging::log_line("Service %s %s starting\n", service_name, SYMBOL_SERVER_VERSION);
    const platform::ConfigurationFileName named =
        platform::service_configuration_file(service_name);
    if (named.error != 0) {
      const std::string reason =
          "symbol-server: the service's configuration file can't be named: error " +
          std::to_string(named.error);
      logging::log_line_at(logging::Priority::error, "%s\n", reason.c_str());
      platform::report_service_startup_failure(reason);
      return named.error;
    }
    default_configuration_file = named.name;
  }
  SettingsOrErrors read = read_settings(command_line.settings, default_configuration_file);
  if (!read) {
    report_settings_errors(read.errors);
    return usage_error;
  }
  Settings& settings = read.settings;
  if (service) {
    logging::keep_log_files(settings.options.log_keep_days, settings.options.log_keep_mib);
    if (!settings.configuration_file.empty()) {
      logging::log_line("Configuration file: %s\n",
                        logging::escape_control_bytes(settings.configuration_file).c_str());
    }
  }
  // Made before anything listens, so that running it asks for no memory it may not get.
  const std::shared_ptr<AcceptLoop> loop = make_accept_loop(accept_loop_setup(settings));
  if (!loop) {
    const std::string reason = "symbol-server: memory too short to start";
    logging::error_output(reason + "\n");
    if (service) {
      logging::log_line_at(logging::Priority::error, "%s\n", reason.c_str());
      platform::report_service_startup_failure(reason);
    }
    return startup_failed;
  }
  StartedServer started = start_server(settings);
  if (!started) return service && started.error != 0 ? started.error : startup_failed;
  // For the system's log: what the service serves, as its own log's "Listening on ..." line says.
  const std::string serving = service ? settings_text(settings) : std::string();
  take_reloads({.source = command_line.settings,
                .default_configuration_file = default_configuration_file,
                .loop = loop,
                .settings = std::move(settings),
                .service = service});
  platform::report_service_running(serving);
  platform::notify_service_manager("READY=1");
  const StatusReports status_reports;
  // 0 after a stop that was asked for; else the error of a listening socket that failed, which
  // ends the console at once, as it always did, and the service after its clients.
  const int error = serve_until_stopped(*loop, std::move(started.listening_sockets));
  end_reloads();
  if (error == 0 || service) stop_gently();
  return service ? error : 0;
}

// The service's body.
int serve_as_service() { return run_server(RunAs::service, *service_command_line); }

}  // namespace

void wait_for_clients(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (live_connections.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(clients_poll_interval);
  }
}

void stop_gently() {
  platform::notify_service_manager("STOPPING=1");
  // A connection whose dialogue has ended (its client had its answer and keeps it open, or it
  // lingers after its reply) is waited for below, but is no client on line.
  const std::int32_t clients = open_dialogues.load();
  if (clients > 0) {
    logging::log_line("Stopping: %d client%s on line, given up to %d s to finish\n",
                      static_cast<int>(clients), clients == 1 ? "" : "s",
                      static_cast<int>(clients_stop_bound.count()));
  } else {
    logging::log_line("Stopping: no client on line\n");
  }
  wait_for_clients(clients_stop_bound);
  for (const platform::Endpoint& peer : peers_in_dialogue()) {
    logging::log_line_at(logging::Priority::warning, "Cut at the stop: [%s]\n",
                         platform::address_text(peer).c_str());
  }
  logging::log_line("Stopped\n");
  logging::end_log();
}

int check_configuration(const SettingsSource& source) {
  const SettingsOrErrors read = read_settings(source);
  if (!read) {
    for (const std::string& error : read.errors) logging::error_output(error + "\n");
    return usage_error;
  }
  std::printf("%s\n", settings_text(read.settings).c_str());
  const ServerOptions& options = read.settings.options;
  if (const std::string keeping = log_keeping_text(options.log_keep_days, options.log_keep_mib);
      !keeping.empty()) {
    std::printf("%s\n", keeping.c_str());
  }
  if (!source.configuration_file.empty()) {
    std::printf("symbol-server: --config %s: no error found\n",
                logging::escape_control_bytes(source.configuration_file).c_str());
  } else {
    std::printf("symbol-server: no error found\n");
  }
  return 0;
}

int run_service_or_console(const CommandLine& command_line) {
  service_command_line = &command_line;
  const platform::ServiceSetup service{.name = service_name,
                                       .body = serve_as_service,
                                       .on_stop = stop_accepting,
                                       .on_reload = request_reload,
                                       .stop_bound = clients_stop_bound,
                                       .send_log_to = send_service_log_to};
  if (platform::run_as_service(service)) return 0;
  // Before any other thread starts (see handle_signals). Without it, a signal ends the server at
  // once, as it always did. A hang-up reloads the configuration file when there is one.
  static_cast<void>(platform::handle_signals(
      stop_accepting, command_line.settings.configuration_file.empty() ? nullptr : request_reload,
      stop_deadline));
  return run_server(RunAs::console, command_line);
}

}  // namespace server
