// The server's start-up: the banner, the sockets layer, and the addresses it listens on (port 666
// of every IPv4 address, unless its settings say otherwise) opened for listening.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "protocol/wire.h"
#include "server/settings.h"
#include "server/startup_error.h"

namespace server {

inline constexpr std::uint16_t listen_port = protocol::default_port;
inline constexpr int listen_backlog = 256;

// Exit status after a start-up failure (255 to the shell).
inline constexpr int startup_failed = -1;

// A server whose listening sockets are open (one for each address it listens on), or none and the
// system's error number of the start-up step that failed.
struct StartedServer {
  std::vector<platform::Socket> listening_sockets;
  int error = 0;

  explicit operator bool() const { return !listening_sockets.empty(); }
};

// Says why settings were refused, each of `errors` on its line: on standard error, and for a
// service in its log files and the system's log, where its standard error goes nowhere.
void report_settings_errors(std::span<const std::string> errors);

// Listening sockets opened for some addresses, or none and the step that failed for which.
struct Listeners {
  std::vector<platform::Socket> sockets;
  int error = 0;  // the system's error number; 0 when every address listens
  StartupStep failed_step = StartupStep::socket;
  platform::Endpoint failed_address{};
};

// Opens a listening socket for each of `addresses`, in their order, among `all` the server is to
// listen on (which decides whether [::] takes IPv6 connections alone): every one is bound before
// any listens. On a failure every socket opened is closed.
[[nodiscard]] Listeners open_listeners(std::span<const platform::Endpoint> addresses,
                                       std::span<const platform::Endpoint> all);

// A failure of open_listeners in one line, without a line feed: "Error bind 98: another program
// already holds port 6666 of 127.0.0.1 ...".
[[nodiscard]] std::string describe_listen_failure(const Listeners& failed);

// Start-up: prints the banner, starts the sockets layer and opens each address of
// `settings.options.listen` (port 666 of every IPv4 address when there is none) for listening. [::]
// alone on its port takes IPv4 connections too; beside an IPv4 address on the same port, it takes
// IPv6 connections alone, so that both can bind. A step that fails, for any address, is reported as
// "Error WSAStartup|socket|bind|listen ERROR" on the console (the system's own error number) with
// its meaning on standard error, or, when a closed standard descriptor can't be filled, as "Error
// open /dev/null ERROR" (seen only where standard output is open); every socket opened is then
// closed, so nothing listens, and the sockets layer is shut down again. With an option in force
// (listen addresses, a served folder, a per-address limit), a line after "Listen..." says where
// the server listens and what it serves (settings_text).
[[nodiscard]] StartedServer start_server(const Settings& settings = {});

}  // namespace server
