// The server after start-up: client threads that take turns accepting connections, each serving
// the one it accepted, and the stop that ends their accepting from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/served_folder.h"
#include "platform/socket.h"

namespace server {

// A client's thread, once its connection has ended, waits this long for its turn at accepting
// before it ends; at most max_idle_client_threads wait at a time. Long enough to carry a busy
// server from one connection to the next, short enough that a burst of clients leaves no crowd
// of idle threads behind for long.
inline constexpr std::chrono::milliseconds client_thread_idle_time{2000};
inline constexpr std::size_t max_idle_client_threads = 32;

// Connections accepted and not yet closed: raised by the accept loop for each one, lowered once
// its socket has closed. Unlike online_users, it counts a connection from its accept, while its
// name lookup still runs, and to its close; a stopping service waits on it for its clients.
extern std::atomic<std::int32_t> live_connections;

// The peers of the connections being served and not yet ended (a connection that no thread could
// take is never among them), for the log of a stop that cuts them.
std::vector<platform::Endpoint> live_peers();

// After an accept that the system refused without taking a connection (see
// platform::AcceptFailure::refused), the loop pauses this long before it tries again, twice as
// long after each further refusal in a row, up to the longest pause: a refusal that lasts costs
// next to no CPU, and once it ends, connections are taken again within about a second.
inline constexpr std::chrono::milliseconds first_refused_accept_pause{100};
inline constexpr std::chrono::milliseconds longest_refused_accept_pause{1000};

// The call the accept loop takes each connection with: platform::accept_connection, which the loop
// has switched to return at once when none waits (platform::accept_at_once), or a stand-in of a
// test's.
using AcceptFunction = std::function<platform::AcceptedConnection(const platform::Socket&)>;

// How accept_loop accepts, how long it pauses after refused accepts (tests shorten the pauses), the
// served folder its connections' names are opened beneath (none: the working folder, or absolute
// names), which must outlive every connection, and the limit of connections per address.
struct AcceptLoopSetup {
  AcceptFunction accept = platform::accept_connection;
  const platform::ServedFolder* served_folder = nullptr;
  // At most this many connections at once from one address (0: no limit). One more is closed at
  // once, before its first prompt and without a name lookup, and logged as "Refused [ADDRESS]:
  // LIMIT connections at once from this address already"; it is not a user on line.
  int per_address_limit = 0;
  std::chrono::milliseconds first_refused_pause = first_refused_accept_pause;
  std::chrono::milliseconds longest_refused_pause = longest_refused_accept_pause;
};

// Accepts connections on `listening_socket` with `setup.accept`, each served by serve_connection
// on a thread of its own (never waited for), until the listening socket itself fails, which it
// logs as "Error accept ERROR" and returns. (stop_accepting ends serve_until_stopped, not this.)
//
// Idle client threads take turns accepting, one at a time: the thread with the turn waits for a
// connection (on every listening socket at once), hands the turn to the most recently idle thread
// (a new one when none is idle) and serves the connection itself, with no hand-over and no wait for
// another thread to get a CPU. A thread that has served its connection first takes the next one
// already waiting, if any, without the turn, and serves it too: under load, connections are taken
// one after the other by threads already running, and none is woken. Idle threads expire as
// client_thread_idle_time says; the one with the turn waits on. The calling thread only waits,
// unless no client thread can be started for the first turn: it then accepts itself, and hands each
// connection to a thread of its own.
//
// A failure caused by one connection, or a signal, is retried at once; a passing shortage of
// descriptors or memory is retried after a pause; neither is logged. An accept refused without a
// connection, or failing with an error not known, is retried after a growing pause, and logged as
// "Error accept ERROR" at the first failure of each run of them (a run ends with the next
// connection accepted); the loop goes on. A connection that no thread can take (none is idle, and
// none can be started to take the turn or the connection) is logged here, without a name lookup
// (its host name empty), as one that arrives and leaves at once, and closed; the accepting goes on.
int accept_loop(const platform::Socket& listening_socket, const AcceptLoopSetup& setup = {});

// Runs accept_loop on all of `listening_sockets` at once (with `setup`), until one fails, which
// ends the accepting on all of them (a listener that fails ends the server), or stop_accepting ends
// it; the sockets are closed by then. Returns the error of the socket that failed, or 0.
int serve_until_stopped(std::vector<platform::Socket> listening_sockets,
                        const AcceptLoopSetup& setup = {});
int serve_until_stopped(platform::Socket listening_socket, const AcceptLoopSetup& setup = {});

// Ends serve_until_stopped from any other thread (a service asked to stop): its listening sockets
// stop taking connections (platform::stop_listening: at once on Linux; on Windows, which can't end
// a socket's listening short of closing it, once they close, within about 100 ms, and a client
// that connects meanwhile is either served or reset at the close), and close once no thread
// accepts on them; it returns 0 without an "Error accept" line. Clients being
// served go on. Called before serve_until_stopped starts, it makes it return at once. Each stop
// ends one serve_until_stopped.
void stop_accepting() noexcept;

}  // namespace server
