// The server after start-up: client threads that take turns accepting connections on its
// listening sockets, each serving the one it accepted, until a stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/served_folder.h"
#include "platform/socket.h"

namespace server {

// A client's thread, once its connection has ended, waits this long for its turn at accepting
// before it ends; at most max_idle_client_threads wait at a time.
inline constexpr std::chrono::milliseconds client_thread_idle_time{2000};
inline constexpr std::size_t max_idle_client_threads = 32;

// After an accept that the system refused without taking a connection, the loop pauses this long
// before it tries again, twice as long after each further refusal in a row, up to the longest.
inline constexpr std::chrono::milliseconds first_refused_accept_pause{100};
inline constexpr std::chrono::milliseconds longest_refused_accept_pause{1000};

// The call each connection is taken with: platform::accept_connection, or a test's stand-in.
using AcceptFunction = std::function<platform::AcceptedConnection(const platform::Socket&)>;

// How the loop accepts and serves: the accept call, the folder names are opened beneath (none: the
// working folder, or absolute names; each connection holds the one it started with until it ends),
// the limit of connections at once per address (0: none), and the pauses after refused accepts
// (tests shorten them). The folder and the limit may change while the loop runs (change_serving).
struct AcceptLoopSetup {
  AcceptFunction accept = platform::accept_connection;
  std::shared_ptr<const platform::ServedFolder> served_folder{};
  int per_address_limit = 0;
  std::chrono::milliseconds first_refused_pause = first_refused_accept_pause;
  std::chrono::milliseconds longest_refused_pause = longest_refused_accept_pause;
};

// The state of one accept loop, shared by the threads that take turns on it.
class AcceptLoop;

// Makes an accept loop and the cache of client threads, before anything listens, so that running
// it asks for no memory it may not get. Null when memory is too short.
[[nodiscard]] std::shared_ptr<AcceptLoop> make_accept_loop(const AcceptLoopSetup& setup = {});

// Accepts connections on `listening_sockets` with `loop`, each served by serve_connection on a
// client thread (never waited for), until stop_accepting, or until a listening socket fails, which
// is logged as "Error accept ERROR" and ends the accepting on all of them. Where no thread can be
// started, the thread accepting serves the connection itself and then accepts again, so clients
// are served one at a time; "Error thread ERROR" says so, once until a thread is had again. A stop
// takes the connections already waiting and serves them. Returns once no thread accepts any more
// (one serving a connection itself first finishes it) and the sockets are closed: the error of the
// socket that failed, or 0. Each loop runs once.
[[nodiscard]] int serve_until_stopped(AcceptLoop& loop,
                                      std::vector<platform::Socket> listening_sockets);

// Changes the sockets a running `loop` accepts on: it takes `added` on beside the others, and stops
// taking new connections on each socket bound to an address in `removed`, serves what its queue
// holds, and closes it; every other socket stays, with its queue. Any thread; carried out by the
// thread with the turn before it accepts again. Returns 0; ENOMEM when memory is too short to ask,
// or ECANCELED when accepting has ended (nothing changes then, and `added` close).
[[nodiscard]] int change_listening_sockets(AcceptLoop& loop, std::vector<platform::Socket> added,
                                           std::vector<platform::Endpoint> removed) noexcept;

// Whether a change of `loop`'s sockets is still being carried out: asked for and not yet taken on,
// or a socket given up still serving its queue, and so still bound to its address. Any thread.
[[nodiscard]] bool listening_sockets_changing(const AcceptLoop& loop) noexcept;

// Changes what a running `loop` serves: a connection served from now on opens names beneath
// `served_folder` (none: the working folder, or absolute names), and one accepted from now on is
// let in under `per_address_limit`, which counts the connections already on line. A connection
// already in its dialogue finishes with the folder it started with. Any thread.
void change_serving(AcceptLoop& loop, std::shared_ptr<const platform::ServedFolder> served_folder,
                    int per_address_limit) noexcept;

// Ends every serve_until_stopped running, from any thread (a signal's, or the service's stop),
// and one that starts before the stop has ended one. Clients being served go on.
void stop_accepting() noexcept;

}  // namespace server
