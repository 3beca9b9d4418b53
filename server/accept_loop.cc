// The accept loop: client threads take turns accepting, and each serves what it accepted.
//
// One thread at a time holds the turn. It accepts a connection (waiting, on every listening socket
// at once, only when none waits), hands the turn to an idle client thread (or a new one), and
// serves the connection itself. A thread whose connection has ended first takes any connection
// already waiting, without the turn, and serves it too; under load, connections pass from one
// running thread to the next and none is woken. When no thread can be had, the holder serves the
// connection and keeps the turn. docs/development.md tells the whole path.
#include "server/accept_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "log/console.h"
#include "server/client_dialogue.h"
#include "server/live_connections.h"
#include "server/per_address_limit.h"
#include "server/thread_cache.h"

namespace server {
namespace {

// How long the loop waits before accepting again after a shortage of descriptors or memory, so
// that it does not spin while the shortage lasts.
constexpr std::chrono::milliseconds shortage_pause{100};

}  // namespace

// The listening sockets of one loop and the turn at accepting on them. Shared by every thread
// that holds the turn or serves one of its connections, which may come back to it (take_waiting)
// after the loop has ended; only threads that have entered touch the sockets, and the loop closes
// them once every one has left.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  explicit AcceptLoop(AcceptLoopSetup setup)
      : served_folder_(std::exchange(setup.served_folder, nullptr)),
        per_address_limit_(setup.per_address_limit),
        setup_(std::move(setup)) {}

  int run(std::vector<platform::Socket> listening_sockets);

  // Ends accepting: the thread with the turn takes what waits already and leaves. Any thread.
  void stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    platform::wake_listeners(wake_);
  }

  // See change_listening_sockets.
  [[nodiscard]] int change(std::vector<platform::Socket>& added,
                           std::vector<platform::Endpoint>& removed) noexcept {
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) return ECANCELED;  // `added` close as the caller's vector goes
      try {
        pending_added_.reserve(pending_added_.size() + added.size());
        pending_removed_.reserve(pending_removed_.size() + removed.size());
      } catch (...) {
        return ENOMEM;
      }
      for (const platform::Endpoint& endpoint : removed) {
        // One added by a change not yet carried out closes here; the others when it is.
        const auto pending = std::find_if(pending_added_.begin(), pending_added_.end(),
                                          [&](const platform::Socket& socket) {
                                            return platform::bound_endpoint(socket) == endpoint;
                                          });
        if (pending != pending_added_.end()) {
          pending_added_.erase(pending);
        } else {
          pending_removed_.push_back(endpoint);
        }
      }
      for (platform::Socket& socket : added) pending_added_.push_back(std::move(socket));
      added.clear();
      change_pending_ = true;
      wake = wake_made_;
    }
    // Before the loop runs there is nothing to wake: its first turn carries the change out.
    if (wake) platform::wake_listeners(wake_);
    return 0;
  }

  // One thread more on its way to the turn, holding it (serving a connection itself, when no
  // thread could take it, included), or in take_waiting; false, and not counted, once accepting
  // has ended.
  [[nodiscard]] bool enter() noexcept {
    const std::lock_guard lock(mutex_);
    if (stopped_) return false;
    ++present_;
    return true;
  }

  // That thread's last touch of the sockets.
  void leave() noexcept {
    const std::lock_guard lock(mutex_);
    if (--present_ == 0) all_left_.notify_all();
  }

  // For the thread with the turn: the next connection to serve, waiting for one when none waits;
  // one without a socket once accepting has ended and nothing waits any more.
  [[nodiscard]] Connection wait_for_next() noexcept;

  // For a thread outside the turn: a connection already waiting, without ever waiting; one
  // without a socket when none waits, accepting has ended, or the accept failed (the thread with
  // the turn meets the failure too, and says what it is).
  [[nodiscard]] Connection take_waiting() noexcept;

  // The folder a connection served from now on opens names beneath, held until it ends.
  std::shared_ptr<const platform::ServedFolder> served_folder() const noexcept {
    const std::lock_guard lock(serving_mutex_);
    return served_folder_;
  }

  // See listening_sockets_changing.
  bool letting_go() const noexcept { return change_pending_.load() || retiring_count_.load() > 0; }

  // See change_serving.
  void change_serving(std::shared_ptr<const platform::ServedFolder> served_folder,
                      int per_address_limit) noexcept {
    std::shared_ptr<const platform::ServedFolder> old = std::move(served_folder);
    {
      const std::lock_guard lock(serving_mutex_);
      served_folder_.swap(old);
    }
    per_address_limit_.store(per_address_limit, std::memory_order_relaxed);
    // `old` closes the folder in force before, here and not under the lock, unless a connection
    // still holds it.
  }

  AcceptLoop* next_stoppable = nullptr;  // see stop_accepting

 private:
  bool stopped() const noexcept { return stopped_.load(); }

  // setup_.accept, for which a throw (only a test's stand-in throws) ends accepting.
  platform::AcceptedConnection accept_on(const platform::Socket& listening_socket) noexcept;

  // One pass over the sockets, each accepted at once: the first connection admitted, or none.
  Connection accept_waiting(bool after_stop) noexcept;

  // For the thread with the turn: carries out a change of the sockets that change_listening_sockets
  // asked for, once no thread outside the turn uses them.
  void apply_change() noexcept;

  // For the thread with the turn: the next connection queued on a socket taken out of the loop,
  // closing each one whose queue is empty; none once they are all closed.
  Connection take_from_retiring() noexcept;

  // For the thread with the turn once accepting has ended: the next connection the sockets' queues
  // still hold, one a turn, taken without waiting; none once they are empty. New connections are
  // refused first, so that the queues empty and every connection in them is served, none reset
  // when the sockets close (once every thread has left).
  Connection take_what_waits_after_stop() noexcept {
    if (!refusing_new_) {
      for (const platform::Socket& listening_socket : listening_) {
        platform::refuse_new_connections(listening_socket);
      }
      refusing_new_ = true;
    }
    if (Connection connection = take_from_retiring(); connection.socket) return connection;
    return accept_waiting(true);
  }

  // `accepted` as a connection to serve; none when the per-address limit refuses it (closed as
  // `accepted` goes).
  Connection admit(platform::AcceptedConnection& accepted) noexcept;

  // A listening socket failed with `error`: the loop ends, on every socket (a server that listens
  // on part of its addresses alone would look up to its clients there, and down elsewhere).
  void fail(int error) noexcept {
    int none = 0;
    error_.compare_exchange_strong(none, error);
    stop();
  }

  // What the loop serves with, which change_serving changes, declared (and so made) before setup_
  // takes the rest of the setup: the folder in force and its lock of its own, held only to copy
  // the pointer, never with mutex_.
  mutable std::mutex serving_mutex_;
  std::shared_ptr<const platform::ServedFolder> served_folder_;  // guarded by serving_mutex_
  std::atomic<int> per_address_limit_;
  // The rest of the setup. Its folder is taken out: served_folder_ holds the one in force, so that
  // the one before closes once its last connection ends; per_address_limit_ starts as its limit.
  const AcceptLoopSetup setup_;
  // Set by run before any thread enters, closed once every thread has left.
  std::vector<platform::Socket> listening_;
  platform::ListenerWake wake_;
  bool wake_made_ = false;  // wake_ is made, and a change may wake it; guarded by mutex_
  // Whether every socket returns at once from an accept when no connection waits: only then may
  // a thread outside the turn accept, or a stopped loop take what waits.
  bool at_once_ = true;
  std::atomic<int> error_{0};
  std::mutex mutex_;
  std::condition_variable all_left_;
  // Set under mutex_, so that no thread enters after it; read without it.
  std::atomic<bool> stopped_{false};
  int present_ = 0;  // guarded by mutex_
  // A change of the sockets asked for and not yet carried out (set and cleared under mutex_), and
  // the threads in take_waiting, which it waits for; guarded by mutex_.
  std::atomic<bool> change_pending_{false};
  std::vector<platform::Socket> pending_added_;
  std::vector<platform::Endpoint> pending_removed_;
  int outside_turn_ = 0;
  std::condition_variable outside_left_;

  // Whether a run of refused accepts is going on: set by the thread with the turn, ended by any
  // connection taken.
  std::atomic<bool> refusing_{false};
  // Touched by the thread with the turn alone, handed on with it.
  std::chrono::milliseconds refused_pause_{0};
  std::size_t next_listener_ = 0;
  bool refusing_new_ = false;
  // Sockets taken out of the loop whose queues are still being served.
  std::vector<platform::Socket> retiring_;
  // retiring_.size(), for threads outside the turn (letting_go).
  std::atomic<std::size_t> retiring_count_{0};
};

platform::AcceptedConnection AcceptLoop::accept_on(
    const platform::Socket& listening_socket) noexcept {
  try {
    return setup_.accept(listening_socket);
  } catch (...) {
    stop();
    return {};
  }
}

Connection AcceptLoop::admit(platform::AcceptedConnection& accepted) noexcept {
  if (refusing_.load(std::memory_order_relaxed)) refusing_.store(false);
  const Admission admission =
      admit_under_limit(accepted.peer, per_address_limit_.load(std::memory_order_relaxed));
  if (admission == Admission::refused) return {};
  return connection_accepted(std::move(accepted.socket), accepted.peer, admission);
}

Connection AcceptLoop::accept_waiting(bool after_stop) noexcept {
  if (!at_once_) return {};
  for (const platform::Socket& listening_socket : listening_) {
    if (!after_stop && stopped()) break;
    platform::AcceptedConnection accepted = accept_on(listening_socket);
    if (!accepted.socket) continue;
    Connection connection = admit(accepted);
    if (connection.socket) return connection;
  }
  return {};
}

Connection AcceptLoop::take_waiting() noexcept {
  {
    // Not while a change of the sockets waits for the threads outside the turn to leave them.
    const std::lock_guard lock(mutex_);
    if (stopped_ || change_pending_) return {};
    ++present_;
    ++outside_turn_;
  }
  Connection connection = accept_waiting(false);
  // Leaves in one lock, as it came: the accept of each thread outside the turn costs two.
  const std::lock_guard lock(mutex_);
  if (--outside_turn_ == 0) outside_left_.notify_all();
  if (--present_ == 0) all_left_.notify_all();
  return connection;
}

void AcceptLoop::apply_change() noexcept {
  if (!change_pending_.load()) return;  // the common case, without the lock
  std::unique_lock lock(mutex_);
  outside_left_.wait(lock, [this] { return outside_turn_ == 0; });
  std::vector<platform::Socket> kept;
  try {
    kept.reserve(listening_.size() + pending_added_.size());
    retiring_.reserve(retiring_.size() + listening_.size());
  } catch (...) {
    return;  // tried again at the next connection, or after the next wait
  }
  for (platform::Socket& listening_socket : listening_) {
    const std::optional<platform::Endpoint> bound = platform::bound_endpoint(listening_socket);
    const bool removed = bound && std::find(pending_removed_.begin(), pending_removed_.end(),
                                            *bound) != pending_removed_.end();
    if (removed) {
      platform::refuse_new_connections(listening_socket);
      retiring_.push_back(std::move(listening_socket));
    } else {
      kept.push_back(std::move(listening_socket));
    }
  }
  for (platform::Socket& added : pending_added_) {
    if (platform::accept_at_once(added) != 0) at_once_ = false;
    kept.push_back(std::move(added));
  }
  listening_ = std::move(kept);
  pending_added_.clear();
  pending_removed_.clear();
  next_listener_ = 0;
  retiring_count_.store(retiring_.size());
  change_pending_ = false;
  platform::clear_listener_wake(wake_);
  if (stopped_) platform::wake_listeners(wake_);  // a stop that came meanwhile still wakes
}

Connection AcceptLoop::take_from_retiring() noexcept {
  while (!retiring_.empty()) {
    platform::AcceptedConnection accepted =
        at_once_ ? accept_on(retiring_.back()) : platform::AcceptedConnection{};
    if (accepted.socket) {
      Connection connection = admit(accepted);
      if (connection.socket) return connection;
      continue;
    }
    retiring_.pop_back();  // its queue is empty: it closes
    retiring_count_.store(retiring_.size());
  }
  return {};
}

Connection AcceptLoop::wait_for_next() noexcept {
  for (;;) {
    apply_change();
    // The connections still queued on sockets taken out of the loop come first, one a turn.
    if (Connection connection = take_from_retiring(); connection.socket) return connection;
    // Whether every socket said that no connection waits: only then does the thread wait.
    bool none_waiting = true;
    for (std::size_t tried = 0; tried < listening_.size(); ++tried) {
      if (stopped()) return take_what_waits_after_stop();
      const platform::Socket& listening_socket = listening_[next_listener_];
      // The next try starts at the next socket, so that a busy one can't keep the others waiting.
      next_listener_ = (next_listener_ + 1) % listening_.size();
      platform::AcceptedConnection accepted = accept_on(listening_socket);
      if (accepted.socket) {
        none_waiting = false;
        Connection connection = admit(accepted);
        if (connection.socket) return connection;
        continue;
      }
      if (stopped()) return take_what_waits_after_stop();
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
            logging::log_line_at(logging::Priority::error, "Error accept %d\n", accepted.error);
            refusing_.store(true);
            refused_pause_ = setup_.first_refused_pause;
          }
          std::this_thread::sleep_for(refused_pause_);
          refused_pause_ = std::min(2 * refused_pause_, setup_.longest_refused_pause);
          continue;
        case platform::AcceptFailure::of_listener:
          // The listening socket can't accept any more: the server ends, and says why.
          logging::log_line_at(logging::Priority::error, "Error accept %d\n", accepted.error);
          fail(accepted.error);
          return take_what_waits_after_stop();
      }
    }
    if (!none_waiting) continue;
    // Waited for only once nothing waits: under load, a connection is taken without it.
    const platform::ListenerWait wait =
        platform::wait_for_connection(listening_, wake_, client_thread_idle_time);
    // The wait itself failed (the system is short of memory): a pause, rather than a spin.
    if (wait.error != 0) std::this_thread::sleep_for(shortage_pause);
  }
}

namespace {

// What a client thread is handed: the turn at accepting of a loop, or a connection of it to serve.
struct TakeTheTurn {
  std::shared_ptr<AcceptLoop> loop;
};
struct ServeConnection {
  std::shared_ptr<AcceptLoop> loop;
  Connection connection;
};
struct ClientWork {
  std::variant<TakeTheTurn, ServeConnection> work;

  void operator()() noexcept;
};

// The threads that serve clients, kept for the life of the process: detached client threads may
// still be using it while the process ends, so it is never destroyed. Throws only when memory runs
// short for it, at the first call (make_accept_loop makes that call).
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
    return ENOMEM;  // only the cache's first making throws, and make_accept_loop has made it
  }
}

// Serves `connection` on the calling thread, from its log line to its close.
void serve(Connection& connection, const AcceptLoop& loop) noexcept {
  connection_served(connection);
  const std::shared_ptr<const platform::ServedFolder> served_folder = loop.served_folder();
  serve_connection(connection, served_folder.get());
  connection_ended(connection);
}

// Serves `connection`, then each connection already waiting on the loop's sockets, until none
// waits: a thread that goes idle and is woken for the next connection costs more than taking it
// while still running.
void serve_then_more(Connection& connection, AcceptLoop& loop) noexcept {
  serve(connection, loop);
  for (;;) {
    Connection next = loop.take_waiting();
    if (!next.socket) return;
    serve(next, loop);
  }
}

// Which thread holds the turn: a client thread, which serves what it accepts and hands the turn
// on first; or the thread that runs the loop, when no client thread could take the first turn,
// which hands each connection to a thread of its own instead.
enum class TurnHolder { client_thread, loop_thread };

// The turn at accepting, held until it is handed on or accepting has ended. Where no thread can
// take what the holder would hand on (none is idle and the system starts no more), the holder
// serves the connection itself and then goes back to accepting: clients are served one after
// another, and none is accepted meanwhile, but each is served. A stop that comes meanwhile is seen
// once that connection has ended.
//
// Returns the connection a client thread is to serve once it has handed the turn on (none once
// accepting has ended, and never for the loop's thread). Its caller serves it, below this frame:
// the deepest write of an idle client's thread decides how many pages of its stack it keeps, and
// this frame, with the work it hands on, is a large part of that depth. Never inlined, for the
// same reason.
[[gnu::noinline]] Connection hold_the_turn(const std::shared_ptr<AcceptLoop>& loop,
                                           TurnHolder holder) noexcept {
  // Whether threads have run out since this holder last handed something on. A run of failures
  // is said once, so that an operator sees why clients wait, without a line every connection; a
  // client thread that hands the turn on ends the run with it.
  bool threads_ran_out = false;
  for (;;) {
    Connection connection = loop->wait_for_next();
    if (!connection.socket) {
      loop->leave();
      return {};
    }
    int error = 0;
    if (holder == TurnHolder::client_thread) {
      // The turn is handed on whole: the count of threads present stays as it is.
      ClientWork turn{TakeTheTurn{loop}};
      error = hand_to_client_thread(turn);
      if (error == 0) return connection;
    } else {
      ClientWork serving{ServeConnection{loop, std::move(connection)}};
      error = hand_to_client_thread(serving);
      if (error == 0) {
        threads_ran_out = false;
        continue;
      }
      connection = std::move(std::get<ServeConnection>(serving.work).connection);
    }
    if (!threads_ran_out) {
      logging::log_line_at(logging::Priority::error, "Error thread %d\n", error);
      threads_ran_out = true;
    }
    // The one connection alone, not those waiting after it (serve_then_more): they are the turn's.
    serve(connection, *loop);
  }
}

void ClientWork::operator()() noexcept {
  if (TakeTheTurn* turn = std::get_if<TakeTheTurn>(&work)) {
    Connection connection = hold_the_turn(turn->loop, TurnHolder::client_thread);
    if (connection.socket) serve_then_more(connection, *turn->loop);
  } else {
    ServeConnection& serving = std::get<ServeConnection>(work);
    serve_then_more(serving.connection, *serving.loop);
  }
}

// Set by stop_accepting, until the serve_until_stopped it ends returns: it ends one that starts
// meanwhile too.
std::atomic<bool> accepting_stopped{false};
// The loops running, linked through next_stoppable, for stop_accepting; each is listed until its
// threads have left.
std::mutex stoppable_mutex;
AcceptLoop* stoppable_loops = nullptr;  // guarded by stoppable_mutex

void list_stoppable(AcceptLoop& loop) noexcept {
  const std::lock_guard lock(stoppable_mutex);
  loop.next_stoppable = stoppable_loops;
  stoppable_loops = &loop;
  if (accepting_stopped.load()) loop.stop();
}

void unlist_stoppable(AcceptLoop& loop) noexcept {
  const std::lock_guard lock(stoppable_mutex);
  for (AcceptLoop** link = &stoppable_loops; *link != nullptr; link = &(*link)->next_stoppable) {
    if (*link == &loop) {
      *link = loop.next_stoppable;
      return;
    }
  }
}

}  // namespace

int AcceptLoop::run(std::vector<platform::Socket> listening_sockets) {
  if (listening_sockets.empty()) return 0;  // nothing to accept on
  listening_ = std::move(listening_sockets);
  for (const platform::Socket& listening_socket : listening_) {
    // A socket that can't be switched is no socket at all (a test's stand-in accept takes its
    // place); a listening socket always can be.
    if (platform::accept_at_once(listening_socket) != 0) at_once_ = false;
  }
  // Made before the loop is listed, so that a stop never wakes it half made. Without it, the
  // thread with the turn looks for a stop every platform::listener_wait_slice.
  wake_ = platform::make_listener_wake();
  {
    const std::lock_guard lock(mutex_);
    wake_made_ = true;
  }
  list_stoppable(*this);
  // Not entered when a stop came first: the loop then ends at once.
  if (enter()) {
    ClientWork first{TakeTheTurn{shared_from_this()}};
    if (hand_to_client_thread(first) != 0) {
      static_cast<void>(hold_the_turn(shared_from_this(), TurnHolder::loop_thread));
    }
  }
  {
    std::unique_lock lock(mutex_);
    all_left_.wait(lock, [this] { return present_ == 0; });
  }
  unlist_stoppable(*this);
  // No thread uses them any more.
  listening_.clear();
  retiring_.clear();
  const std::lock_guard lock(mutex_);
  pending_added_.clear();
  return error_.load();
}

std::shared_ptr<AcceptLoop> make_accept_loop(const AcceptLoopSetup& setup) {
  try {
    client_threads();
    return std::make_shared<AcceptLoop>(setup);
  } catch (...) {
    return nullptr;
  }
}

int serve_until_stopped(AcceptLoop& loop, std::vector<platform::Socket> listening_sockets) {
  const int error = loop.run(std::move(listening_sockets));
  accepting_stopped.store(false);  // the stop has been carried out
  return error;
}

int change_listening_sockets(AcceptLoop& loop, std::vector<platform::Socket> added,
                             std::vector<platform::Endpoint> removed) noexcept {
  return loop.change(added, removed);
}

bool listening_sockets_changing(const AcceptLoop& loop) noexcept { return loop.letting_go(); }

void change_serving(AcceptLoop& loop, std::shared_ptr<const platform::ServedFolder> served_folder,
                    int per_address_limit) noexcept {
  loop.change_serving(std::move(served_folder), per_address_limit);
}

void stop_accepting() noexcept {
  const std::lock_guard lock(stoppable_mutex);
  accepting_stopped.store(true);
  for (AcceptLoop* loop = stoppable_loops; loop != nullptr; loop = loop->next_stoppable) {
    loop->stop();
  }
}

}  // namespace server
