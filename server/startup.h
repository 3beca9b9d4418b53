// The server's start-up: the banner, the sockets layer, and port 666 of every IPv4 address opened
// for listening.
#pragma once

#include <cstdint>

#include "platform/socket.h"
#include "protocol/wire.h"

namespace server {

inline constexpr std::uint16_t listen_port = protocol::default_port;
inline constexpr int listen_backlog = 256;

// Exit status after a start-up failure (255 to the shell).
inline constexpr int startup_failed = -1;

// A server whose port is open, or the system's error number of the start-up step that failed.
struct StartedServer {
  platform::Socket listening_socket;
  int error = 0;
};

// Start-up: prints the banner, starts the sockets layer and opens port 666 of every IPv4 address
// for listening. A step that fails is reported as "Error WSAStartup|socket|bind|listen ERROR" on
// the console (the system's own error number) with its meaning on standard error, or, when a
// closed standard descriptor can't be filled, as "Error open /dev/null ERROR" (seen only where
// standard output is open); the sockets layer is then shut down again.
StartedServer start_server();

}  // namespace server
