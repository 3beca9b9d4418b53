// The server's life as the console program (start-up, then accepting until that fails) or as the
// service (started, serving, asked to stop, and ended once its clients have gone or the bound has
// passed).
#include "server/service.h"

#include <cerrno>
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
#include "server/accept_loop.h"
#include "server/live_connections.h"
#include "server/startup.h"

namespace server {
namespace {

// The arguments the process was started with, for the service's body, which the service manager
// calls without arguments; set before it is started. The body reads them again, with the
// service's default configuration file.
std::span<const std::string_view> service_arguments;

// How often a stopping service looks whether its last client has gone.
constexpr std::chrono::milliseconds clients_poll_interval{50};

// A service's log: files in its log folder, named after the service.
int send_service_log_to(const std::filesystem::path& folder) {
  return logging::send_log_to_files(folder, service_name, logging::service_log_limits);
}

// The accept loop for what `served` holds and `options` ask, made before anything listens; null,
// said on standard error, when memory is too short for it.
std::shared_ptr<AcceptLoop> make_loop(const ServedFiles& served, const ServerOptions& options) {
  std::shared_ptr<AcceptLoop> loop =
      make_accept_loop({.served_folder = served.folder ? &*served.folder : nullptr,
                        .per_address_limit = options.per_address_limit});
  if (!loop) std::fputs("symbol-server: memory too short to start\n", stderr);
  return loop;
}

}  // namespace

void wait_for_clients(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (live_connections.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(clients_poll_interval);
  }
}

int serve_as_service() {
  logging::log_line("Service %s %s starting\n", service_name, SYMBOL_SERVER_VERSION);
  const platform::ConfigurationFileName default_file =
      platform::service_configuration_file(service_name);
  if (default_file.error != 0) {
    const std::string reason =
        "symbol-server: the service's configuration file can't be named: error " +
        std::to_string(default_file.error);
    logging::log_line("%s\n", reason.c_str());
    platform::report_service_startup_failure(reason);
    return default_file.error;
  }
  const CommandLine command_line = read_command_line(service_arguments, default_file.name);
  if (command_line.request != Request::serve) {
    // Standard error goes nowhere in a service: the reason goes to its log.
    logging::log_line("%s\n", command_line.error.c_str());
    platform::report_service_startup_failure(command_line.error);
    return usage_error;
  }
  const ServerOptions& options = command_line.options;
  logging::keep_log_files(options.log_keep_days, options.log_keep_mib);
  if (!command_line.configuration_file.empty()) {
    logging::log_line("Configuration file: %s\n",
                      logging::escape_control_bytes(command_line.configuration_file).c_str());
  }
  ServedFiles served;
  if (const int error = open_served_files(options, served); error != 0) return error;
  const std::shared_ptr<AcceptLoop> loop = make_loop(served, options);
  if (!loop) return ENOMEM;
  StartedServer started = start_server(served, options);
  if (!started) return started.error != 0 ? started.error : startup_failed;
  platform::report_service_running();
  const int error = serve_until_stopped(*loop, std::move(started.listening_sockets));
  stop_gently();
  return error;
}

void stop_gently() {
  const std::int32_t clients = live_connections.load();
  if (clients > 0) {
    logging::log_line("Stopping: %d client%s on line, given up to %d s to finish\n",
                      static_cast<int>(clients), clients == 1 ? "" : "s",
                      static_cast<int>(clients_stop_bound.count()));
  } else {
    logging::log_line("Stopping: no client on line\n");
  }
  wait_for_clients(clients_stop_bound);
  for (const platform::Endpoint& peer : live_peers()) {
    logging::log_line("Cut at the stop: [%s]\n", platform::address_text(peer).c_str());
  }
  logging::log_line("Stopped\n");
  logging::end_log();
}

int run_server(const ServerOptions& options) {
  // Before any other thread starts (see stop_gently_on_signals). Without it, a signal ends the
  // server at once, as it always did.
  static_cast<void>(platform::stop_gently_on_signals(stop_accepting));
  ServedFiles served;
  if (open_served_files(options, served) != 0) return usage_error;
  const std::shared_ptr<AcceptLoop> loop = make_loop(served, options);
  if (!loop) return startup_failed;
  StartedServer started = start_server(served, options);
  if (!started) return startup_failed;
  // 0 after a stop asked for by a signal, which ends gently; the error of a listening socket that
  // failed, which ends at once.
  if (serve_until_stopped(*loop, std::move(started.listening_sockets)) == 0) {
    stop_gently();
  }
  return 0;
}

int run_service_or_console(std::span<const std::string_view> arguments,
                           const ServerOptions& options) {
  service_arguments = arguments;
  const platform::ServiceSetup service{.name = service_name,
                                       .body = serve_as_service,
                                       .on_stop = stop_accepting,
                                       .stop_bound = clients_stop_bound,
                                       .send_log_to = send_service_log_to};
  if (platform::run_as_service(service)) return 0;
  return run_server(options);
}

}  // namespace server
