// Start-up, the accept loop, and the hand-over of each connection to a thread of its own.
#include "server/listener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "log/console.h"
#include "platform/process.h"
#include "platform/service.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"
#include "server/startup_error.h"
#include "server/thread_cache.h"

namespace server {
namespace {

// How long the loop waits before accepting again after a shortage of descriptors or memory, so
// that it does not spin while the shortage lasts.
constexpr std::chrono::milliseconds shortage_pause{100};

// Set by stop_accepting: the accept loop ends instead of reporting the failed accept.
std::atomic<bool> accepting_stopped{false};
// The handle serve_until_stopped accepts on, while it does. Whoever takes it out of here closes it:
// stop_accepting (which wakes the waiting accept that way), or serve_until_stopped as it returns.
std::atomic<platform::NativeSocket> stoppable_listener{platform::invalid_socket};

// A connection on its way from the accepting thread to its own: the socket, the peer, and the
// number of users on line that this connection's own arrival made.
struct NewConnection {
  platform::Socket socket;
  platform::Ipv4Endpoint peer;
  std::int32_t users = 0;
};

// The job of a client's thread, which owns the connection from here on.
void run_connection(void* handed_connection) noexcept {
  const std::unique_ptr<NewConnection> connection(static_cast<NewConnection*>(handed_connection));
  serve_connection(std::move(connection->socket), connection->peer, connection->users);
}

// The threads that serve clients, kept for the life of the process: detached client threads may
// still be using it while the process ends, so it is never destroyed.
ThreadCache& client_threads() {
  static ThreadCache* const cache = new ThreadCache(
      {.max_idle_threads = max_idle_client_threads, .idle_time = client_thread_idle_time});
  return *cache;
}

// Hands `connection` to a thread of its own, which takes it over. Returns 0, or the error that
// kept any thread from taking it; the connection then stays with the caller. Throws only when
// memory runs short for the threads' cache, made on the first call; the connection then stays with
// the caller too.
int start_client_thread(NewConnection& connection) {
  ThreadCache& threads = client_threads();
  // Without memory for the hand-over, the connection is never moved.
  std::unique_ptr<NewConnection> handed(new (std::nothrow) NewConnection(std::move(connection)));
  if (!handed) return ENOMEM;
  const int error = threads.run({.run = run_connection, .argument = handed.get()});
  if (error != 0) {
    connection = std::move(*handed);
    return error;
  }
  handed.release();  // the thread owns it now
  return 0;
}

// Hands a new connection to a thread of its own, or, when none can take it, logs it and ends it
// here, and the server goes on. The accepting thread never waits for a name service, so the
// connection is logged without a lookup, its host name empty as for a peer that has none. Nothing
// thrown for one connection may end the server: only a shortage of memory can throw here (for the
// threads' cache, or the log line), and the connection then goes without a thread, or unlogged.
void hand_over(NewConnection& connection) noexcept {
  try {
    if (start_client_thread(connection) == 0) return;
  } catch (...) {
  }
  try {
    log_new_connection({}, connection.peer, connection.users);
  } catch (...) {
  }
  user_disconnected();
  connection.socket.reset();
}

// Prints "Error STEP ERROR" on the console, and on standard error what that means and what to do
// ("symbol-server: another program already holds port 666 ..."), which the console's line, kept
// as it always was, doesn't say; a service tells the system's log too. Returns what start_server
// returns for it.
StartedServer report_startup_failure(const char* step, int error) {
  logging::log_line("Error %s %d\n", step, error);
  const std::string explanation = explain_startup_error(step, error, listen_port);
  std::fprintf(stderr, "symbol-server: %s\n", explanation.c_str());
  platform::report_service_startup_failure("Error " + std::string(step) + " " +
                                           std::to_string(error) + ": " + explanation);
  return {.listening_socket = {}, .error = error};
}

// A start-up step after the sockets layer started has failed: reports it, closes the listening
// socket (if there is one) and shuts the sockets layer down, in that order.
StartedServer startup_failure(const char* step, int error, platform::Socket& listening_socket) {
  StartedServer failed = report_startup_failure(step, error);
  listening_socket.reset();
  platform::stop_sockets();
  return failed;
}

}  // namespace

int accept_loop(const platform::Socket& listening_socket, const AcceptFunction& accept) {
  // The pause after the next refused accept; zero while no run of refusals is going on.
  std::chrono::milliseconds refused_pause{0};
  for (;;) {
    if (accepting_stopped.load()) return 0;
    platform::AcceptedConnection accepted = accept(listening_socket);
    if (!accepted.socket) {
      // The accept failed because stop_accepting closed the socket: an end that was asked for.
      if (accepting_stopped.load()) return 0;
      switch (platform::classify_accept_failure(accepted.error)) {
        case platform::AcceptFailure::of_one_connection:
          continue;
        case platform::AcceptFailure::shortage:
          std::this_thread::sleep_for(shortage_pause);
          continue;
        case platform::AcceptFailure::refused:
          // Said once a run, so that an operator sees why no client is served, without a line
          // every try.
          if (refused_pause == std::chrono::milliseconds(0)) {
            logging::log_line("Error accept %d\n", accepted.error);
            refused_pause = first_refused_accept_pause;
          }
          std::this_thread::sleep_for(refused_pause);
          refused_pause = std::min(2 * refused_pause, longest_refused_accept_pause);
          continue;
        case platform::AcceptFailure::of_listener:
          // The listening socket can't accept any more: the server ends, and says why.
          logging::log_line("Error accept %d\n", accepted.error);
          return accepted.error;
      }
    }
    refused_pause = std::chrono::milliseconds(0);
    NewConnection connection{std::move(accepted.socket), accepted.peer, ++online_users};
    hand_over(connection);
  }
}

StartedServer start_server() {
  const int unfilled = platform::fill_closed_standard_descriptors();
  platform::ignore_broken_pipes();
  platform::raise_open_files_limit();
  platform::keep_console_from_pausing();
  logging::log_line("TCP SERVER DEMO\n");
  // With a standard descriptor left closed, the sockets opened next would take its number, and a
  // client's connection could receive the console log: the server does not start.
  if (unfilled != 0) return report_startup_failure("open /dev/null", unfilled);
  // The numbers in the error lines are the system's own: errno values, or Windows Sockets errors.
  if (int error = platform::start_sockets(); error != 0) {
    return report_startup_failure("WSAStartup", error);
  }
  platform::SocketOrError listening = platform::create_listening_socket();
  if (!listening.socket) return startup_failure("socket", listening.error, listening.socket);
  if (int error = platform::bind_to(listening.socket, {platform::any_address, listen_port});
      error != 0) {
    return startup_failure("bind", error, listening.socket);
  }
  if (int error = platform::start_listening(listening.socket, listen_backlog); error != 0) {
    return startup_failure("listen", error, listening.socket);
  }
  logging::log_line("Listen...\n");
  return {.listening_socket = std::move(listening.socket)};
}

int run_server() {
  const StartedServer started = start_server();
  if (!started.listening_socket) return startup_failed;
  accept_loop(started.listening_socket);
  return 0;
}

int serve_until_stopped(platform::Socket listening_socket) {
  stoppable_listener.store(listening_socket.native());
  const int result = accept_loop(listening_socket);  // returns at once after an earlier stop
  if (stoppable_listener.exchange(platform::invalid_socket) == platform::invalid_socket) {
    listening_socket.release();  // stop_accepting has closed it
  }
  accepting_stopped.store(false);  // the stop has been carried out
  return result;
}

void stop_accepting() noexcept {
  accepting_stopped.store(true);
  const platform::NativeSocket listener = stoppable_listener.exchange(platform::invalid_socket);
  if (listener != platform::invalid_socket) platform::close_listener_now(listener);
}

}  // namespace server
