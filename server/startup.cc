// Start-up, step by step: the banner, the sockets layer, the listening socket, and what a step
// that fails tells the console, standard error and the system's log.
#include "server/startup.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "log/console.h"
#include "log/escaping.h"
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

// Prints `line` on standard error. A service, whose standard error goes nowhere, writes it to its
// log files too; the console's log goes on without it.
void print_error_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  static_cast<void>(logging::write_to_log_files(line));
}

// Prints "Error STEP ERROR" on the console, and on standard error what that means and what to do
// ("symbol-server: another program already holds port 666 ..."), which the console's line, kept
// as it always was, doesn't say; a service tells its log files and the system's log too. Returns
// what start_server returns for it.
StartedServer report_startup_failure(StartupStep step, int error,
                                     const platform::Endpoint& local = {.port = listen_port}) {
  logging::log_line("Error %s %d\n", std::string(step_name(step)).c_str(), error);
  const std::string explanation =
      explain_startup_error(step, error, local.port, address_in_messages(local),
                            platform::service_is_running(service_name));
  print_error_line("symbol-server: " + explanation + "\n");
  platform::report_service_startup_failure("Error " + std::string(step_name(step)) + " " +
                                           std::to_string(error) + ": " + explanation);
  return {.listening_sockets = {}, .error = error};
}

// A start-up step after the sockets layer started has failed for `local`: reports it, closes the
// listening sockets opened so far and shuts the sockets layer down, in that order.
StartedServer startup_failure(StartupStep step, int error, const platform::Endpoint& local,
                              std::vector<platform::Socket>& listening_sockets) {
  StartedServer failed = report_startup_failure(step, error, local);
  listening_sockets.clear();
  platform::stop_sockets();
  return failed;
}

// The addresses to listen on: those the options give, or port 666 of every IPv4 address.
std::vector<platform::Endpoint> listen_addresses(const ServerOptions& options) {
  if (!options.listen.empty()) return options.listen;
  return {platform::Endpoint{.port = listen_port}};
}

// Whether `local`, an IPv6 address, takes IPv6 connections alone: all but [::] do anyway, and [::]
// does when an IPv4 address shares its port, which it would otherwise hold too.
bool ipv6_only(const platform::Endpoint& local, const std::vector<platform::Endpoint>& all) {
  if (!is_any_ipv6_address(local)) return true;
  return std::any_of(all.begin(), all.end(), [&](const platform::Endpoint& other) {
    return other.family == platform::AddressFamily::ipv4 && other.port == local.port;
  });
}

// "127.0.0.1:6666 and [::1]:6666", "A, B and C"; [::] that takes IPv4 connections too says so.
std::string listen_addresses_text(const std::vector<platform::Endpoint>& addresses) {
  std::string text;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) text += i + 1 == addresses.size() ? " and " : ", ";
    text += platform::endpoint_text(addresses[i]);
    if (addresses[i].family == platform::AddressFamily::ipv6 &&
        !ipv6_only(addresses[i], addresses)) {
      text += " (IPv4 too)";
    }
  }
  return text;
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
    print_error_line((options.root_given_by.starts_with("--") ? "symbol-server: " : "") +
                     explanation + "\n");
    platform::report_service_startup_failure(explanation);
    return opened.error;
  }
  served.folder = std::move(opened.folder);
  return 0;
}

StartedServer start_server(const ServedFiles& served, const ServerOptions& options) {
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
  const std::vector<platform::Endpoint> addresses = listen_addresses(options);
  std::vector<platform::Socket> listening_sockets;
  // Every address is bound before any listens: a bind that fails leaves no socket that has taken
  // a client.
  for (const platform::Endpoint& local : addresses) {
    platform::SocketOrError listening =
        platform::create_listening_socket(local.family, ipv6_only(local, addresses));
    if (!listening.socket)
      return startup_failure(StartupStep::socket, listening.error, local, listening_sockets);
    listening_sockets.push_back(std::move(listening.socket));
    if (int error = platform::bind_to(listening_sockets.back(), local); error != 0) {
      return startup_failure(StartupStep::bind, error, local, listening_sockets);
    }
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (int error = platform::start_listening(listening_sockets[i], listen_backlog); error != 0) {
      return startup_failure(StartupStep::listen, error, addresses[i], listening_sockets);
    }
  }
  logging::log_line("Listen...\n");
  if (options.any_given()) {
    std::string serving = "Listening on " + listen_addresses_text(addresses);
    if (served.folder) {
      serving +=
          ", serving the files beneath " + logging::escape_client_bytes(served.folder->path());
    }
    if (options.per_address_limit > 0) {
      serving +=
          ", at most " + std::to_string(options.per_address_limit) + " connections per address";
    }
    logging::log_line("%s\n", serving.c_str());
  }
  return {.listening_sockets = std::move(listening_sockets)};
}

}  // namespace server
