// The accept loop, whose client threads take turns accepting and serve what they accept, and the
// stop.
#include "server/accept_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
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

// A connection accepted and not yet ended: the socket, the peer, the folder its name is opened
// beneath, if any, and whether it counts against the per-address limit. While it is served, it is
// also a link in the list of live connections (LiveConnections), and stays where it is.
struct Connection {
  platform::Socket socket;
  platform::Endpoint peer;
  const platform::ServedFolder* served_folder = nullptr;
  bool counted_per_address = false;
  Connection* previous = nullptr;
  Connection* next = nullptr;
};

// The connections being served and not yet ended, for the peers a stop cuts: a list
// through the connections themselves, so that joining and leaving it allocate nothing. Safe from
// any thread.
class LiveConnections {
 public:
  void join(Connection& connection) noexcept {
    const std::lock_guard lock(mutex_);
    connection.previous = nullptr;
    connection.next = first_;
    if (first_ != nullptr) first_->previous = &connection;
    first_ = &connection;
  }

  void leave(Connection& connection) noexcept {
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
    for (const Connection* connection = first_; connection != nullptr;
         connection = connection->next) {
      peers.push_back(connection->peer);
    }
    return peers;
  }

 private:
  std::mutex mutex_;
  Connection* first_ = nullptr;  // guarded by mutex_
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
void connection_ended(Connection& connection) noexcept {
  live_connection_list().leave(connection);
  if (connection.counted_per_address) connections_per_address().leave(group_of(connection.peer));
  --live_connections;
}

// Serves `connection` on the calling thread, from its log line to its close. Its socket has
// closed by the time this returns.
void serve(Connection& connection) noexcept {
  live_connection_list().join(connection);
  serve_connection(std::move(connection.socket), connection.peer, connection.served_folder);
  connection_ended(connection);
}

// Ends a connection that no thread can serve: it is logged as one that arrives and leaves at once,
// without a name lookup (the accepting thread never waits for a name service), its host name
// empty as for a peer that has none, and closed. Only a shortage of memory can throw here, for the
// log lines: the connection then goes unlogged.
void end_without_thread(Connection& connection) noexcept {
  try {
    UserOnLine user({}, connection.peer);
    user.leave();
  } catch (...) {
  }
  connection.socket.reset();
  connection_ended(connection);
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

// The listening sockets of one accept_loop, and the turn at accepting on them, which one thread at
// a time holds: the thread that accepts a connection serves it, and hands the turn on first. A
// thread that has served a connection takes the next one waiting, if any, before it goes idle
// (try_connection): under load, connections are then taken with no thread woken at all. The thread
// that called accept_loop waits until every thread with the turn, on its way to it, or in
// try_connection has left (all_left); none touches the sockets after that. The object itself is
// shared with every thread that serves one of its connections, which may come back to it later.
class Acceptors {
 public:
  // `at_once`: every socket returns at once from an accept when no connection waits
  // (platform::accept_at_once).
  Acceptors(std::span<const platform::Socket> listening, const AcceptLoopSetup& setup, bool at_once)
      : listening_(listening), setup_(setup), at_once_(at_once) {}

  // For the thread with the turn: the next connection to serve, counted in live_connections (and
  // against the per-address limit), or one without a socket once accepting has ended, by a stop or
  // by a listening socket that failed. See accept_loop for what each failed accept leads to.
  Connection next_connection();

  // Ends accepting: the listening sockets stop taking connections (see platform::stop_listening),
  // and the thread with the turn leaves: at once from its wait for a connection, or within
  // platform::listener_wait_slice where the system can't wake that wait, or at the end of a pause
  // after a refused accept or a shortage (at most longest_refused_pause). Any thread.
  void stop() noexcept {
    stopped_.store(true);
    for (const platform::Socket& listening_socket : listening_) {
      platform::stop_listening(listening_socket.native());
    }
  }

  // One thread more on its way to the turn, holding it, or in try_connection; false, and not
  // counted, once accepting has ended: the sockets may be closed then, or about to be.
  [[nodiscard]] bool enter() noexcept {
    const std::lock_guard lock(mutex_);
    if (stopped_.load()) return false;
    ++present_;
    return true;
  }

  // For a thread that has served a connection and holds no turn: the next connection waiting on
  // any of the sockets, taken as next_connection takes it, or one without a socket when none waits,
  // when accepting has ended, or when the accept failed. Failures are left to the thread with the
  // turn, which meets them too and says what they are; this one then goes idle.
  Connection try_connection() noexcept;

  // That thread's last touch of this object, which may be gone once this returns.
  void leave() noexcept {
    const std::lock_guard lock(mutex_);
    if (--present_ == 0) all_left_.notify_all();
  }

  void wait_until_all_left() {
    std::unique_lock lock(mutex_);
    all_left_.wait(lock, [this] { return present_ == 0; });
  }

  // The error of the listening socket that failed, or 0.
  int error() const noexcept { return error_.load(); }

  // Links of the list of stoppable ones (see stoppable_acceptors).
  Acceptors* next_stoppable = nullptr;

 private:
  // `accepted` as a connection to serve, counted in live_connections and against the per-address
  // limit; one without a socket when the limit refuses it (logged, and closed as this returns).
  Connection admit(platform::AcceptedConnection& accepted) noexcept;

  // A listening socket failed with `error`: the loop ends, and so do the other sockets' turns (a
  // server that listens on part of its addresses alone would look up to its clients there, and down
  // elsewhere).
  void fail(int error) noexcept {
    int none = 0;
    error_.compare_exchange_strong(none, error);
    stop();
  }

  const std::span<const platform::Socket> listening_;
  const AcceptLoopSetup& setup_;
  // Whether try_connection may accept: never on a socket whose accept could wait for a connection,
  // where a thread outside the turn would wait as well (and, on Windows, a stop could not wake it).
  const bool at_once_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> error_{0};
  std::mutex mutex_;
  std::condition_variable all_left_;
  int present_ = 0;  // guarded by mutex_

  // Whether a run of refused accepts is going on: set by the thread with the turn, ended by any
  // connection taken.
  std::atomic<bool> refusing_{false};
  // Touched by the thread with the turn alone, handed on with it: the pause after the next refusal,
  // and the socket to try first.
  std::chrono::milliseconds refused_pause_{0};
  std::size_t next_listener_ = 0;
};

Connection Acceptors::admit(platform::AcceptedConnection& accepted) noexcept {
  if (refusing_.load(std::memory_order_relaxed)) refusing_.store(false);
  bool counted = false;
  if (!within_per_address_limit(accepted.peer, setup_.per_address_limit, counted)) return {};
  ++live_connections;
  return Connection{.socket = std::move(accepted.socket),
                    .peer = accepted.peer,
                    .served_folder = setup_.served_folder,
                    .counted_per_address = counted};
}

Connection Acceptors::try_connection() noexcept {
  if (!at_once_ || !enter()) return {};
  Connection connection;
  for (const platform::Socket& listening_socket : listening_) {
    if (stopped_.load()) break;
    platform::AcceptedConnection accepted;
    try {
      accepted = setup_.accept(listening_socket);
    } catch (...) {
      // Only a stand-in accept of a test may throw.
    }
    if (!accepted.socket) continue;
    connection = admit(accepted);
    if (connection.socket) break;
  }
  leave();
  return connection;
}

Connection Acceptors::next_connection() {
  for (;;) {
    // Whether every socket said that no connection waits: only then does the thread wait.
    bool none_waiting = true;
    for (std::size_t tried = 0; tried < listening_.size(); ++tried) {
      if (stopped_.load()) return {};
      const platform::Socket& listening_socket = listening_[next_listener_];
      // The next try starts at the next socket, so that a busy one can't keep the others waiting.
      next_listener_ = (next_listener_ + 1) % listening_.size();
      platform::AcceptedConnection accepted = setup_.accept(listening_socket);
      if (accepted.socket) {
        none_waiting = false;
        Connection connection = admit(accepted);
        if (connection.socket) return connection;
        continue;
      }
      // A stop may make the accept fail with any error, whichever the system gives for a socket
      // shut down or cancelled: an end that was asked for.
      if (stopped_.load()) return {};
      switch (platform::classify_accept_failure(accepted.error)) {
        case platform::AcceptFailure::none_waiting:
          continue;
        case platform::AcceptFailure::of_one_connection:
          none_waiting = false;
          continue;
        case platform::AcceptFailure::shortage:
          none_waiting = false;
          std::this_thread::sleep_for(shortage_pause);
          continue;
        case platform::AcceptFailure::refused:
          none_waiting = false;
          // Said once a run, so that an operator sees why no client is served, without a line
          // every try.
          if (!refusing_.load()) {
            logging::log_line("Error accept %d\n", accepted.error);
            refusing_.store(true);
            refused_pause_ = setup_.first_refused_pause;
          }
          std::this_thread::sleep_for(refused_pause_);
          refused_pause_ = std::min(2 * refused_pause_, setup_.longest_refused_pause);
          continue;
        case platform::AcceptFailure::of_listener:
          // The listening socket can't accept any more: the server ends, and says why.
          logging::log_line("Error accept %d\n", accepted.error);
          fail(accepted.error);
          return {};
      }
    }
    if (!none_waiting || stopped_.load()) continue;
    // Waited for only once nothing waits: under load, a connection is taken without it.
    const platform::ListenerWait wait =
        platform::wait_for_connection(listening_, client_thread_idle_time);
    // The wait itself failed (the system is short of memory): a pause, rather than a spin.
    if (wait.error != 0) std::this_thread::sleep_for(shortage_pause);
  }
}

// What a client thread is handed: a connection of `acceptors` to serve, or, when it has no socket,
// the turn at accepting of `acceptors`.
struct ClientWork {
  std::shared_ptr<Acceptors> acceptors;
  Connection connection = {};

  void operator()() noexcept;
};

// The threads that serve clients, kept for the life of the process: detached client threads may
// still be using it while the process ends, so it is never destroyed. Throws only when memory runs
// short for it, at the first call.
ThreadCache<ClientWork>& client_threads() {
  static ThreadCache<ClientWork>* const cache = new ThreadCache<ClientWork>(
      {.max_idle_threads = max_idle_client_threads, .idle_time = client_thread_idle_time});
  return *cache;
}

// Hands `work` to an idle client thread, or to a new one. Returns 0, or the error that kept every
// thread from taking it; it then stays with the caller.
int hand_to_client_thread(ClientWork& work) noexcept {
  try {
    return client_threads().run(work);
  } catch (...) {
    return ENOMEM;  // no memory for the threads' cache
  }
}

// Serves `connection`, then each connection already waiting on the sockets of `acceptors`, until
// none waits: a thread that goes idle and is woken for the next connection costs more than taking
// it while still running.
// An Acceptors that lives on the stack of accept_loop (memory was too short to share it) is
// `acceptors` without an owner, and can't be come back to once served.
void serve_then_more(Connection& connection, const std::shared_ptr<Acceptors>& acceptors) noexcept {
  serve(connection);
  if (acceptors.use_count() == 0) return;
  for (;;) {
    Connection next = acceptors->try_connection();
    if (!next.socket) return;
    serve(next);
  }
}

// The turn at accepting, on a client thread: accepts until a connection comes, hands the turn on
// to the most recently idle thread (or a new one, when none is idle) and serves the connection
// itself. When no thread can take the turn, this one keeps it: the connection is ended unserved
// (end_without_thread), so that connections are still taken and answered at once, rather than
// left waiting while this one is served. The thread leaves once accepting has ended.
void take_turn(const std::shared_ptr<Acceptors>& acceptors) noexcept {
  for (;;) {
    Connection connection;
    try {
      connection = acceptors->next_connection();
    } catch (...) {
      // Only a stand-in accept of a test may throw: accepting ends there, as after a stop, so that
      // no thread accepts on sockets that close once this one has left.
      acceptors->stop();
    }
    if (!connection.socket) {
      acceptors->leave();
      return;
    }
    // The turn is handed on whole: the count of threads present stays as it is.
    ClientWork next{.acceptors = acceptors};
    if (hand_to_client_thread(next) != 0) {
      end_without_thread(connection);
      continue;
    }
    // The turn is another thread's from here on.
    serve_then_more(connection, acceptors);
    return;
  }
}

void ClientWork::operator()() noexcept {
  if (connection.socket) {
    serve_then_more(connection, acceptors);
  } else {
    take_turn(acceptors);
  }
}

// Accepting on the calling thread, for when no client thread could take the turn: each connection
// is handed to a thread of its own, or, when none can take it, ended unserved. Returns once
// accepting has ended.
void accept_on_this_thread(const std::shared_ptr<Acceptors>& acceptors) noexcept {
  for (;;) {
    ClientWork work{.acceptors = acceptors};
    try {
      work.connection = acceptors->next_connection();
    } catch (...) {
      acceptors->stop();  // as in take_turn
    }
    if (!work.connection.socket) return;
    if (hand_to_client_thread(work) != 0) end_without_thread(work.connection);
  }
}

// Set by stop_accepting, until the serve_until_stopped it ends returns: it ends one that starts
// meanwhile too.
std::atomic<bool> accepting_stopped{false};
// The Acceptors of every serve_until_stopped running, linked through next_stoppable, for
// stop_accepting; each is listed until its threads have left.
std::mutex stoppable_mutex;
Acceptors* stoppable_acceptors = nullptr;  // guarded by stoppable_mutex

void list_stoppable(Acceptors& acceptors) noexcept {
  const std::lock_guard lock(stoppable_mutex);
  acceptors.next_stoppable = stoppable_acceptors;
  stoppable_acceptors = &acceptors;
  if (accepting_stopped.load()) acceptors.stop();
}

void unlist_stoppable(Acceptors& acceptors) noexcept {
  const std::lock_guard lock(stoppable_mutex);
  for (Acceptors** link = &stoppable_acceptors; *link != nullptr; link = &(*link)->next_stoppable) {
    if (*link == &acceptors) {
      *link = acceptors.next_stoppable;
      return;
    }
  }
}

// accept_loop on `listening`, stopped by stop_accepting when `stoppable`. Returns once accepting
// has ended and no thread uses the sockets any more.
int run_acceptors(std::span<const platform::Socket> listening, const AcceptLoopSetup& setup,
                  bool stoppable) {
  if (listening.empty()) return 0;  // nothing to accept on
  bool at_once = true;
  for (const platform::Socket& listening_socket : listening) {
    // A socket that can't be switched is no socket at all (a test's stand-in accept takes its
    // place), whose accepts fail too; a listening socket always can be. Should one ever not be,
    // try_connection stays off, and the thread with the turn waits in that socket's accept.
    if (platform::accept_at_once(listening_socket) != 0) at_once = false;
  }
  std::shared_ptr<Acceptors> acceptors;
  // Where it lives when memory is too short to share it: the loop still runs, and threads that
  // serve its connections never come back to it (see serve_then_more).
  std::optional<Acceptors> on_stack;
  try {
    acceptors = std::make_shared<Acceptors>(listening, setup, at_once);
  } catch (const std::bad_alloc&) {
    on_stack.emplace(listening, setup, at_once);
    acceptors = std::shared_ptr<Acceptors>(std::shared_ptr<Acceptors>(), &*on_stack);
  }
  if (stoppable) list_stoppable(*acceptors);
  // Not entered when a stop came first: the loop then ends at once.
  if (acceptors->enter()) {
    ClientWork first{.acceptors = acceptors};
    if (hand_to_client_thread(first) != 0) {
      acceptors->leave();
      accept_on_this_thread(acceptors);
    }
  }
  acceptors->wait_until_all_left();
  if (stoppable) unlist_stoppable(*acceptors);
  return acceptors->error();
}

}  // namespace

std::atomic<std::int32_t> live_connections{0};

std::vector<platform::Endpoint> live_peers() { return live_connection_list().peers(); }

int accept_loop(const platform::Socket& listening_socket, const AcceptLoopSetup& setup) {
  return run_acceptors(std::span(&listening_socket, 1), setup, false);
}

int serve_until_stopped(std::vector<platform::Socket> listening_sockets,
                        const AcceptLoopSetup& setup) {
  const int error = run_acceptors(listening_sockets, setup, true);
  // The sockets close as this returns, no thread waiting on them any more.
  accepting_stopped.store(false);  // the stop has been carried out
  return error;
}

int serve_until_stopped(platform::Socket listening_socket, const AcceptLoopSetup& setup) {
  std::vector<platform::Socket> listening_sockets;
  listening_sockets.push_back(std::move(listening_socket));
  return serve_until_stopped(std::move(listening_sockets), setup);
}

void stop_accepting() noexcept {
  const std::lock_guard lock(stoppable_mutex);
  accepting_stopped.store(true);
  for (Acceptors* acceptors = stoppable_acceptors; acceptors != nullptr;
       acceptors = acceptors->next_stoppable) {
    acceptors->stop();
  }
}

}  // namespace server
