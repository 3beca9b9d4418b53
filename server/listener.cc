// Start-up, the accept loop, and the hand-over of each connection to a thread of its own.
#include "server/listener.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"

namespace server {
namespace {

// How long the loop waits before accepting again after a shortage of descriptors or memory, so
// that it does not spin while the shortage lasts.
constexpr std::chrono::milliseconds shortage_pause{100};

enum class AcceptFailure {
  of_one_connection,  // try the next connection at once
  shortage,           // pause, then try again
  of_listener,        // the listening socket is unusable: the loop ends
};

AcceptFailure classify_accept_failure(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPERM:  // a firewall rule refused this connection
    // Linux hands errors already pending on the new connection to accept() itself.
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptFailure::of_one_connection;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::shortage;
    default:
      return AcceptFailure::of_listener;
  }
}

// The body of a client's thread, which owns the connection's socket from here on. Nothing may
// leave it by exception, which would end the whole server; only running out of memory can throw
// inside the dialogue, and then the connection ends (its socket closed on the way out) and leaves
// the users on line.
void* client_thread(void* handed_socket) noexcept {
  std::unique_ptr<Socket> client_socket(static_cast<Socket*>(handed_socket));
  try {
    serve_client(std::move(*client_socket));
  } catch (...) {
    user_disconnected();
  }
  return nullptr;
}

// Starts serve_client for `client_socket` on a new detached thread, which takes the socket over.
// Returns 0, or the error that kept the thread from starting; the socket then stays with the
// caller.
int start_client_thread(Socket& client_socket) {
  // Without memory for the hand-over, the socket is never moved.
  std::unique_ptr<Socket> handed(new (std::nothrow) Socket(std::move(client_socket)));
  if (!handed) return ENOMEM;
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error == 0) {
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thID;
    error = ::pthread_create(&thID, &attributes, client_thread, handed.get());
    ::pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    client_socket = std::move(*handed);
    return error;
  }
  handed.release();  // the thread owns it now
  return 0;
}

// Each client holds a descriptor for as long as it stays connected, and the usual soft limit of
// 1024 would turn clients away long before memory runs short; the hard limit is what the
// administrator allows. Failing to raise it changes nothing else.
void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

void accept_loop(const Socket& listening_socket) {
  for (;;) {
    AcceptedConnection accepted = accept_connection(listening_socket);
    if (!accepted.socket) {
      switch (classify_accept_failure(accepted.error)) {
        case AcceptFailure::of_one_connection:
          continue;
        case AcceptFailure::shortage:
          std::this_thread::sleep_for(shortage_pause);
          continue;
        case AcceptFailure::of_listener:
          return;
      }
    }
    const std::int32_t users = ++online_users;
    platform::log_line("+%s [%s] new connect!\n", peer_host_name(accepted.peer_address).c_str(),
                       dotted_address(accepted.peer_address).c_str());
    log_users_on_line(users);
    if (start_client_thread(accepted.socket) != 0) {
      // No thread for this client: its connection ends here, and the server goes on.
      user_disconnected();
      accepted.socket.reset();
    }
  }
}

int run_server() {
  raise_open_files_limit();
  platform::log_line("TCP SERVER DEMO\n");
  // Linux sockets need no start-up call; the numbers in the error lines are errno values.
  SocketOrError listening = create_listening_socket();
  if (!listening.socket) {
    platform::log_line("Error socket %d\n", listening.error);
    return startup_failed;
  }
  if (int error = bind_to_any_address(listening.socket, listen_port); error != 0) {
    platform::log_line("Error bind %d\n", error);
    return startup_failed;
  }
  if (int error = start_listening(listening.socket, listen_backlog); error != 0) {
    platform::log_line("Error listen %d\n", error);
    return startup_failed;
  }
  platform::log_line("Listen...\n");
  accept_loop(listening.socket);
  return 0;
}

}  // namespace server
