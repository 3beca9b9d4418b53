// online_users: the users on line as the console shows them, and each connection's place among
// them, from its "new connect!" lines to its "-disconnect" lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/socket.h"

namespace server {

// The users on line, as the users lines show them. A connection's thread logs its "new connect!"
// line, raises it and logs the users line; later it logs "-disconnect", lowers it and logs the
// users line. Each change and its lines happen under one lock, so the users lines reach the console
// in the order of the changes, each showing the value its own change produced. Changed only by
// UserOnLine (and tests setting a start); anyone may read it. Connections that have no place yet
// (their name lookup still runs) are not in it: see live_connections.h for those.
extern std::atomic<std::int32_t> online_users;

// Logs "N user on-line", or "No User on line" when `users` is 0.
void log_users_on_line(std::int32_t users);

// One connection's place among the users on line, held by the thread that serves it. Made, it has
// arrived; it leaves exactly once: at leave(), or at its end if leave() never came (a connection
// cut short by a shortage of memory). Used by its own thread alone.
class UserOnLine {
 public:
  // Arrives: raises online_users and logs "+HOST [ADDRESS] new connect!" (the host name escaped,
  // as it came from a name service) and the users on line, writing them, with any lines the thread
  // holds, under the lock. Throws only when memory runs short, and then before anything changed.
  UserOnLine(std::string_view host_name, const platform::Endpoint& peer);

  // Takes over a place that online_users already counts, without a line: for a dialogue run on
  // its own, as the tests and the fuzzer run it.
  struct AlreadyCounted {};
  explicit UserOnLine(AlreadyCounted) noexcept {}

  ~UserOnLine() { leave(); }
  UserOnLine(const UserOnLine&) = delete;
  UserOnLine& operator=(const UserOnLine&) = delete;

  // Leaves, the first time only: lowers online_users and logs "-disconnect" and the users still on
  // line, writing them after every line the thread holds (its "Server:" line among them), under
  // the lock.
  void leave() noexcept;

 private:
  bool on_line_ = true;
};

}  // namespace server
