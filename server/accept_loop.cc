// The accept loop, the hand-over of each connection to a thread of its own, and the stop.
#include "server/accept_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/console.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"
#include "server/thread_cache.h"

namespace server {
namespace {

// How long the loop waits before accepting again after a shortage of descriptors or memory, so
// that it does not spin while the shortage lasts.
constexpr std::chrono::milliseconds shortage_pause{100};

// Set by stop_accepting: the accept loops end instead of reporting the failed accept.
std::atomic<bool> accepting_stopped{false};
// The handles serve_until_stopped accepts on, while it does. Whoever takes one out of here closes
// it: stop_accepting (which wakes the waiting accept that way), or serve_until_stopped as it
// returns.
std::mutex stoppable_listeners_mutex;
std::vector<platform::NativeSocket> stoppable_listeners;  // guarded by stoppable_listeners_mutex

// Ends every accept loop of serve_until_stopped: closes the listeners it accepts on.
void close_stoppable_listeners() noexcept {
  std::vector<platform::NativeSocket> listeners;
  {
    const std::lock_guard lock(stoppable_listeners_mutex);
    listeners.swap(stoppable_listeners);
  }
  for (const platform::NativeSocket listener : listeners) platform::close_listener_now(listener);
}

// What the per-address limit counts connections by: an IPv4 address, or the /64 network of an
// IPv6 address (the first 64 bits). One site's hosts usually share their /64, and one host may
// take as many addresses in it as it likes: counted per address, the limit would be no limit.
struct AddressGroup {
  platform::AddressFamily family = platform::AddressFamily::ipv4;
  std::uint64_t bits = 0;

  friend bool operator==(const AddressGroup&, const AddressGroup&) = default;
};

struct AddressGroupHash {
  size_t operator()(const AddressGroup& group) const noexcept {
    return std::hash<std::uint64_t>()(group.bits ^
                                      (group.family == platform::AddressFamily::ipv6 ? ~0ull : 0));
  }
};

AddressGroup group_of(const platform::Endpoint& peer) noexcept {
  AddressGroup group{.family = peer.family};
  const size_t bytes = peer.family == platform::AddressFamily::ipv6 ? 8 : 4;
  for (size_t i = 0; i < bytes; ++i) group.bits = group.bits << 8 | peer.address[i];
  return group;
}

// Connections at once from each address (or IPv6 /64), while a per-address limit is set: raised by
// the accept loop for each connection it lets in, lowered once that connection's socket has closed.
// Safe from any thread.
class ConnectionsPerAddress {
 public:
  // Counts one more connection from `group`, unless `limit` are there already: false then.
  // Throws only when memory runs short for a new address's place.
  bool admit(const AddressGroup& group, int limit) {
    const std::lock_guard lock(mutex_);
    int& connections = connections_[group];
    if (connections >= limit) return false;
    ++connections;
    return true;
  }

  void leave(const AddressGroup& group) noexcept {
    const std::lock_guard lock(mutex_);
    const auto place = connections_.find(group);
    if (place != connections_.end() && --place->second <= 0) connections_.erase(place);
  }

 private:
  std::mutex mutex_;
  // Addresses with at least one connection.
  std::unordered_map<AddressGroup, int, AddressGroupHash> connections_;
};

// Kept for the life of the process: detached client threads may still leave it as it ends.
ConnectionsPerAddress& connections_per_address() {
  static ConnectionsPerAddress* const connections = new ConnectionsPerAddress();
  return *connections;
}

// A connection on its way from the accepting thread to its own: the socket, the peer, the folder
// its name is opened beneath, if any, and whether it counts against the per-address limit. Once
// handed to its thread, it is also a link in the list of live connections (LiveConnections).
struct NewConnection {
  platform::Socket socket;
  platform::Endpoint peer;
  const platform::ServedFolder* served_folder;
  bool counted_per_address;
  NewConnection* previous = nullptr;
  NewConnection* next = nullptr;
};

// The connections handed to their threads and not yet ended, for the peers a stop cuts: a list
// through the connections themselves, so that joining and leaving it allocate nothing. Safe from
// any thread.
class LiveConnections {
 public:
  void join(NewConnection& connection) noexcept {
    const std::lock_guard lock(mutex_);
    connection.previous = nullptr;
    connection.next = first_;
    if (first_ != nullptr) first_->previous = &connection;
    first_ = &connection;
  }

  void leave(NewConnection& connection) noexcept {
    const std::lock_guard lock(mutex_);
    if (connection.previous != nullptr) {
      connection.previous->next = connection.next;
    } else if (first_ == &connection) {
      first_ = connection.next;
    } else {
      return;  // not in the list
    }
    if (connection.next != nullptr) connection.next->previous = connection.previous;
    connection.previous = connection.next = nullptr;
  }

  std::vector<platform::Endpoint> peers() {
    const std::lock_guard lock(mutex_);
    std::vector<platform::Endpoint> peers;
    for (const NewConnection* connection = first_; connection != nullptr;
         connection = connection->next) {
      peers.push_back(connection->peer);
    }
    return peers;
  }

 private:
  std::mutex mutex_;
  NewConnection* first_ = nullptr;  // guarded by mutex_
};

// Made at first use in storage of its own, so that making it allocates nothing (that use may come
// on a thread memory has run out for), and never destroyed: detached client threads may still
// leave it as the process ends.
LiveConnections& live_connection_list() {
  alignas(LiveConnections) static unsigned char storage[sizeof(LiveConnections)];
  static LiveConnections* const list = new (storage) LiveConnections();
  return *list;
}

// A connection's end, once its socket has closed.
void connection_ended(NewConnection& connection) noexcept {
  live_connection_list().leave(connection);
  if (connection.counted_per_address) connections_per_address().leave(group_of(connection.peer));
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
bool within_per_address_limit(const platform::Endpoint& peer, int limit, bool& counted) noexcept {
  counted = false;
  if (limit <= 0) return true;
  try {
    counted = connections_per_address().admit(group_of(peer), limit);
  } catch (...) {
    return true;
  }
  if (counted) return true;
  try {
    logging::log_line(
        "Refused [%s]: %d connections at once from this %s already\n",
        platform::address_text(peer).c_str(), limit,
        peer.family == platform::AddressFamily::ipv6 ? "address's /64 network" : "address");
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
  // Listed before its thread may end it.
  live_connection_list().join(*handed);
  const int error = threads.run({.run = run_connection, .argument = handed.get()});
  if (error != 0) {
    live_connection_list().leave(*handed);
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

std::vector<platform::Endpoint> live_peers() { return live_connection_list().peers(); }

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

int serve_until_stopped(std::vector<platform::Socket> listening_sockets,
                        const AcceptLoopSetup& setup) {
  {
    const std::lock_guard lock(stoppable_listeners_mutex);
    for (const platform::Socket& listening_socket : listening_sockets) {
      stoppable_listeners.push_back(listening_socket.native());
    }
  }
  // The first error that ended a loop. A listener that fails ends the others: a server listening
  // on part of its addresses alone would seem up to its clients there, and down elsewhere.
  std::atomic<int> first_error{0};
  const auto accept_on = [&](const platform::Socket& listening_socket) noexcept {
    // Returns at once after an earlier stop.
    if (const int error = accept_loop(listening_socket, setup); error != 0) {
      int none = 0;
      first_error.compare_exchange_strong(none, error);
      accepting_stopped.store(true);
      close_stoppable_listeners();
    }
  };
  // The first socket's loop runs on this thread, each other one's on a thread of its own.
  std::vector<std::thread> other_loops;
  for (size_t i = 1; i < listening_sockets.size(); ++i) {
    try {
      other_loops.emplace_back(accept_on, std::cref(listening_sockets[i]));
    } catch (const std::system_error& failure) {
      // Without a thread that socket can't accept: said as any accept that can't go on, and the
      // server ends.
      logging::log_line("Error accept %d\n", failure.code().value());
      int none = 0;
      first_error.compare_exchange_strong(none, failure.code().value());
      accepting_stopped.store(true);
      close_stoppable_listeners();
      break;
    }
  }
  if (!listening_sockets.empty()) accept_on(listening_sockets.front());
  for (std::thread& loop : other_loops) loop.join();

  // The listeners a stop closed are forgotten; the others close with their sockets.
  std::vector<platform::NativeSocket> still_open;
  {
    const std::lock_guard lock(stoppable_listeners_mutex);
    still_open.swap(stoppable_listeners);
  }
  for (platform::Socket& listening_socket : listening_sockets) {
    if (std::find(still_open.begin(), still_open.end(), listening_socket.native()) ==
        still_open.end()) {
      listening_socket.release();
    }
  }
  accepting_stopped.store(false);  // the stop has been carried out
  return first_error.load();
}

int serve_until_stopped(platform::Socket listening_socket, const AcceptLoopSetup& setup) {
  std::vector<platform::Socket> listening_sockets;
  listening_sockets.push_back(std::move(listening_socket));
  return serve_until_stopped(std::move(listening_sockets), setup);
}

void stop_accepting() noexcept {
  accepting_stopped.store(true);
  close_stoppable_listeners();
}

}  // namespace server
