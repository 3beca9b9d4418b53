// The server's main thread: start-up on port 666 and the loop that accepts connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"
#include "protocol/wire.h"

namespace server {

inline constexpr std::uint16_t listen_port = protocol::default_port;
inline constexpr int listen_backlog = 256;

// A client's thread, once its connection has ended, waits this long to be handed the next one
// before it ends; at most max_idle_client_threads wait at a time. Long enough to carry a busy
// server from one connection to the next, short enough that a burst of clients leaves no crowd
// of idle threads behind for long.
inline constexpr std::chrono::milliseconds client_thread_idle_time{2000};
inline constexpr std::size_t max_idle_client_threads = 32;

// Exit status after a start-up failure (255 to the shell).
inline constexpr int startup_failed = -1;

// The program: prints the banner, listens on port 666 of every IPv4 address and serves
// connections until accepting fails. Returns startup_failed when the port can't be opened, with
// "Error WSAStartup|socket|bind|listen ERROR" on the console (the system's own error number), or
// when a closed standard descriptor can't be filled ("Error open /dev/null ERROR", seen only where
// standard output is open), and 0 when the accept loop ends (after "Error accept ERROR").
int run_server();

// Accepts connections on `listening_socket`, each served by serve_client on a thread of its own
// (an idle client thread if one waits, else a new one; never waited for), until the listening
// socket itself fails, which it logs as "Error accept ERROR". A failure caused by one connection,
// or by a passing shortage of descriptors or memory, never ends the loop. A connection that no
// thread can take is logged here, without a name lookup (its host name empty), and closed.
void accept_loop(const platform::Socket& listening_socket);

}  // namespace server
