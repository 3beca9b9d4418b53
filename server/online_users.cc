// The count of connected clients and the log lines of their arrivals and departures.
#include "server/online_users.h"

#include "log/console.h"
#include "log/escaping.h"

namespace server {

std::atomic<std::int32_t> online_users{0};

void log_users_on_line(std::int32_t users) {
  if (users != 0) {
    logging::log_line("%d user on-line\n", static_cast<int>(users));
  } else {
    logging::log_line("No User on line\n");
  }
}

void log_new_connection(std::string_view host_name, platform::Ipv4Endpoint peer,
                        std::int32_t users) {
  logging::log_line("+%s [%s] new connect!\n", logging::escape_client_bytes(host_name).c_str(),
                    platform::dotted_address(peer.address).c_str());
  log_users_on_line(users);
}

void user_disconnected() {
  const std::int32_t users = --online_users;
  logging::log_line("-disconnect\n");
  log_users_on_line(users);
}

}  // namespace server
