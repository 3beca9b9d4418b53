// The users on line and the lines of each connection's arrival and departure.
#include "server/online_users.h"

#include <mutex>
#include <string>
#include <utility>

#include "log/console.h"
#include "log/escaping.h"

namespace server {
namespace {

// Held while online_users changes and the lines that show the change are written: without it, a
// thread that lowered the count could write its users line after another thread's later change,
// and the console would end on a count that is no longer true.
std::mutex users_lines_mutex;

}  // namespace

std::atomic<std::int32_t> online_users{0};

void log_users_on_line(std::int32_t users) {
  if (users != 0) {
    logging::log_line("%d user on-line\n", static_cast<int>(users));
  } else {
    logging::log_line("No User on line\n");
  }
}

UserOnLine::UserOnLine(std::string_view host_name, const platform::Endpoint& peer) {
  // What may throw comes before the count changes: the escaping, and a line too long for the
  // stack (whose formatting throws before anything is written).
  const std::string host = logging::escape_client_bytes(host_name);
  const std::string address = platform::address_text(peer);
  const std::lock_guard lock(users_lines_mutex);
  logging::log_line("+%s [%s] new connect!\n", host.c_str(), address.c_str());
  log_users_on_line(++online_users);
  logging::write_held_log_lines();
}

void UserOnLine::leave() noexcept {
  if (!std::exchange(on_line_, false)) return;
  const std::lock_guard lock(users_lines_mutex);
  logging::log_line("-disconnect\n");
  log_users_on_line(--online_users);
  logging::write_held_log_lines();
}

}  // namespace server
