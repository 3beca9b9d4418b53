// Start-up, step by step: the banner, the sockets layer, the listening sockets, and what a step
// that fails, or settings refused, tell the console, standard error and the system's log.
#include "server/startup.h"

#include <string>
#include <utility>
#include <vector>

#include "log/console.h"
#include "log/log_files.h"
#include "platform/process.h"
#include "platform/service.h"
#include "server/listen_address.h"
#include "server/service.h"
#include "server/startup_error.h"

namespace server {
namespace {

// An address as the start-up's messages name it: "every IPv4 address", "127.0.0.1", "[::1]".
std::string address_in_messages(const platform::Endpoint& local) {
  if (local == platform::Endpoint{.port = local.port}) return "every IPv4 address";
  if (is_any_ipv6_address(local)) return "every IPv6 address";
  const std::string address = platform::address_text(local);
  return local.family == platform::AddressFamily::ipv6 ? "[" + address + "]" : address;
}

// Prints `line` on standard error (at the journal's error priority, where standard error is the
// journal). A service, whose standard error goes nowhere, writes it to its log files too; the
// console's log goes on without it.
void print_error_line(const std::string& line) {
  logging::error_output(line);
  static_cast<void>(logging::write_to_log_files(line));
}

// "Error STEP ERROR", as the console's line and the messages built on it name a failed step.
std::string step_error(StartupStep step, int error) {
  return "Error " + std::string(step_name(step)) + " " + std::to_string(error);
}

// Prints "Error STEP ERROR" on the console, and on standard error what that means and what to do
// ("symbol-server: another program already holds port 666 ..."), which the console's line, kept
// as it always was, doesn't say; a service tells its log files and the system's log too. Returns
// what start_server returns for it.
StartedServer report_startup_failure(StartupStep step, int error,
                                     const platform::Endpoint& local = {.port = listen_port}) {
  const std::string line = step_error(step, error);
  logging::log_line_at(logging::Priority::error, "%s\n", line.c_str());
  const std::string explanation =
      explain_startup_error(step, error, local.port, address_in_messages(local),
                            platform::service_is_running(service_name));
  print_error_line("symbol-server: " + explanation + "\n");
  platform::report_service_startup_failure(line + ": " + explanation);
  return {.listening_sockets = {}, .error = error};
}

// Opening the listening sockets has failed (open_listeners, which closed those it had opened):
// reports it and shuts the sockets layer down.
StartedServer listen_failure(const Listeners& failed) {
  StartedServer reported =
      report_startup_failure(failed.failed_step, failed.error, failed.failed_address);
  platform::stop_sockets();
  return reported;
}

}  // namespace

void report_settings_errors(std::span<const std::string> errors) {
  std::string all;
  for (const std::string& error : errors) {
    print_error_line(error + "\n");
    all += (all.empty() ? "" : "\n") + error;
  }
  platform::report_service_startup_failure(all);
}

Listeners open_listeners(std::span<const platform::Endpoint> addresses,
                         std::span<const platform::Endpoint> all) {
  Listeners opened;
  const auto failed = [&](StartupStep step, int error, const platform::Endpoint& local) {
    opened.failed_step = step;
    opened.error = error;
    opened.failed_address = local;
    opened.sockets.clear();
    return std::move(opened);
  };
  // Every address is bound before any listens: a bind that fails leaves no socket that has taken
  // a client.
  for (const platform::Endpoint& local : addresses) {
    platform::SocketOrError listening =
        platform::create_listening_socket(local.family, takes_ipv6_alone(local, all));
    if (!listening.socket) return failed(StartupStep::socket, listening.error, local);
    opened.sockets.push_back(std::move(listening.socket));
    if (int error = platform::bind_to(opened.sockets.back(), local); error != 0) {
      return failed(StartupStep::bind, error, local);
    }
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (int error = platform::start_listening(opened.sockets[i], listen_backlog); error != 0) {
      return failed(StartupStep::listen, error, addresses[i]);
    }
  }
  return opened;
}

std::string describe_listen_failure(const Listeners& failed) {
  return step_error(failed.failed_step, failed.error) + ": " +
         explain_startup_error(failed.failed_step, failed.error, failed.failed_address.port,
                               address_in_messages(failed.failed_address));
}

StartedServer start_server(const Settings& settings) {
  const int unfilled = platform::fill_closed_standard_descriptors();
  platform::ignore_broken_pipes();
  platform::raise_open_files_limit();
  platform::keep_console_from_pausing();
  logging::log_line("TCP SERVER DEMO\n");
  // With a standard descriptor left closed, the sockets opened next would take its number, and a
  // client's connection could receive the console log: the server does not start.
  if (unfilled != 0) return report_startup_failure(StartupStep::open_dev_null, unfilled);
  // The numbers in the error lines are the system's own: errno values, or Windows Sockets errors.
  if (int error = platform::start_sockets(); error != 0) {
    return report_startup_failure(StartupStep::start_sockets, error);
  }
  const std::vector<platform::Endpoint> addresses =
      listen_addresses_in_force(settings.options.listen);
  Listeners opened = open_listeners(addresses, addresses);
  if (opened.error != 0) return listen_failure(opened);
  logging::log_line("Listen...\n");
  if (settings.options.any_given()) logging::log_line("%s\n", settings_text(settings).c_str());
  return {.listening_sockets = std::move(opened.sockets)};
}

}  // namespace server
