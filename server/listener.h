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

// The console program: prints the banner, listens on port 666 of every IPv4 address and serves
// connections until accepting fails. Returns startup_failed when start_server fails, and 0 when
// the accept loop ends (after "Error accept ERROR").
int run_server();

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

// Runs accept_loop on `listening_socket` until it ends by itself or stop_accepting ends it; the
// socket is closed by then. Returns what accept_loop returns.
int serve_until_stopped(platform::Socket listening_socket);

// Ends serve_until_stopped from any other thread (a service asked to stop): its listening socket
// is closed at once, so no client connects any more, and its accept loop returns 0 without an
// "Error accept" line. Clients being served go on. Called before serve_until_stopped starts, it
// makes it return at once. Each stop ends one serve_until_stopped.
void stop_accepting() noexcept;

// Accepts connections on `listening_socket`, each served by serve_client on a thread of its own
// (an idle client thread if one waits, else a new one; never waited for), until the listening
// socket itself fails, which it logs as "Error accept ERROR" and returns, or until stop_accepting
// ends it, which returns 0. A failure caused by one connection, or by a passing shortage of
// descriptors or memory, never ends the loop. A connection that no thread can take is logged here,
// without a name lookup (its host name empty), and closed.
int accept_loop(const platform::Socket& listening_socket);

}  // namespace server
