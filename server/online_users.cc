// The count of connected clients and the log lines that report it.
#include "server/online_users.h"

#include "platform/console.h"

namespace server {

std::atomic<std::int32_t> online_users{0};

void log_users_on_line(std::int32_t users) {
  if (users != 0) {
    platform::log_line("%d user on-line\n", static_cast<int>(users));
  } else {
    platform::log_line("No User on line\n");
  }
}

void user_disconnected() {
  const std::int32_t users = --online_users;
  platform::log_line("-disconnect\n");
  log_users_on_line(users);
}

}  // namespace server
