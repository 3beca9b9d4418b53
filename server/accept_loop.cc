// The accept loop, the hand-over of each connection to a thread of its own, and the stop.
#include "server/accept_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "log/console.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"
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

// Connections at once from each address, while a per-address limit is set: raised by the accept
// loop for each connection it lets in, lowered once that connection's socket has closed. Safe from
// any thread.
class ConnectionsPerAddress {
 public:
  // Counts one more connection from `address`, unless `limit` are there already: false then.
  // Throws only when memory runs short for a new address's place.
  bool admit(std::uint32_t address, int limit) {
    const std::lock_guard lock(mutex_);
    int& connections = connections_[address];
    if (connections >= limit) return false;
    ++connections;
    return true;
  }

  void leave(std::uint32_t address) noexcept {
    const std::lock_guard lock(mutex_);
    const auto place = connections_.find(address);
    if (place != connections_.end() && --place->second <= 0) connections_.erase(place);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, int> connections_;  // addresses with at least one connection
};

// Kept for the life of the process: detached client threads may still leave it as it ends.
ConnectionsPerAddress& connections_per_address() {
  static ConnectionsPerAddress* const connections = new ConnectionsPerAddress();
  return *connections;
}

// A connection on its way from the accepting thread to its own: the socket, the peer, the folder
// its name is opened beneath, if any, and whether it counts against the per-address limit.
struct NewConnection {
  platform::Socket socket;
  platform::Ipv4Endpoint peer;
  const platform::ServedFolder* served_folder;
  bool counted_per_address;
};

// A connection's end, once its socket has closed.
void connection_ended(const NewConnection& connection) noexcept {
  if (connection.counted_per_address) connections_per_address().leave(connection.peer.address);
  --live_connections;
}

// The job of a client's thread, which owns the connection from here on. Its socket has closed by
// the time serve_connection returns.
void run_connection(void* handed_connection) noexcept {
  const std::unique_ptr<NewConnection> connection(static_cast<NewConnection*>(handed_connection));
  serve_connection(std::move(connection->socket), connection->peer, connection->served_folder);
  connection_ended(*connection);
}

// Whether a connection from `peer` may be served under `limit` (0: no limit), counting it when it
// is; a connection over the limit is logged. Memory too short to count a new address lets the
// connection in uncounted: the limit guards against many connections, not against one.
bool within_per_address_limit(platform::Ipv4Endpoint peer, int limit, bool& counted) noexcept {
  counted = false;
  if (limit <= 0) return true;
  try {
    counted = connections_per_address().admit(peer.address, limit);
  } catch (...) {
    return true;
  }
  if (counted) return true;
  try {
    logging::log_line("Refused [%s]: %d connections at once from this address already\n",
                      platform::dotted_address(peer.address).c_str(), limit);
  } catch (...) {
  }
  return false;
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
// threads' cache, or the log lines), and the connection then goes without a thread, or unlogged.
void hand_over(NewConnection& connection) noexcept {
  ++live_connections;
  try {
    if (start_client_thread(connection) == 0) return;
  } catch (...) {
  }
  try {
    UserOnLine user({}, connection.peer);
    user.leave();
  } catch (...) {
  }
  connection.socket.reset();
  connection_ended(connection);
}

}  // namespace

std::atomic<std::int32_t> live_connections{0};

int accept_loop(const platform::Socket& listening_socket, const AcceptLoopSetup& setup) {
  // Whether a run of refused accepts is going on, and the pause after the next refusal.
  bool refusing = false;
  std::chrono::milliseconds refused_pause{0};
  for (;;) {
    if (accepting_stopped.load()) return 0;
    platform::AcceptedConnection accepted = setup.accept(listening_socket);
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
          if (!refusing) {
            logging::log_line("Error accept %d\n", accepted.error);
            refusing = true;
            refused_pause = setup.first_refused_pause;
          }
          std::this_thread::sleep_for(refused_pause);
          refused_pause = std::min(2 * refused_pause, setup.longest_refused_pause);
          continue;
        case platform::AcceptFailure::of_listener:
          // The listening socket can't accept any more: the server ends, and says why.
          logging::log_line("Error accept %d\n", accepted.error);
          return accepted.error;
      }
    }
    refusing = false;
    bool counted = false;
    if (!within_per_address_limit(accepted.peer, setup.per_address_limit, counted)) continue;
    NewConnection connection{std::move(accepted.socket), accepted.peer, setup.served_folder,
                             counted};
    hand_over(connection);
  }
}

int serve_until_stopped(platform::Socket listening_socket, const AcceptLoopSetup& setup) {
  stoppable_listener.store(listening_socket.native());
  // Returns at once after an earlier stop.
  const int result = accept_loop(listening_socket, setup);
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
