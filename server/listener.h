// The server's main thread: start-up on port 666 and the loop that accepts connections.
#pragma once

#include <cstdint>

#include "protocol/wire.h"
#include "server/socket_layer.h"

namespace server {

inline constexpr std::uint16_t listen_port = protocol::default_port;
inline constexpr int listen_backlog = 256;

// Exit status after a start-up failure (255 to the shell).
inline constexpr int startup_failed = -1;

// The program: prints the banner, listens on port 666 of every IPv4 address and serves
// connections until accepting fails. Returns startup_failed when the port can't be opened, with
// "Error socket|bind|listen ERRNO" on the console, and 0 when the accept loop ends.
int run_server();

// Accepts connections on `listening_socket`, each served by serve_client on a detached thread of
// its own, until the listening socket itself fails. A failure caused by one connection, or by a
// passing shortage of descriptors or memory, never ends the loop.
void accept_loop(const Socket& listening_socket);

}  // namespace server
