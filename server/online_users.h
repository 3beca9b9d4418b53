// online_users: how many clients are connected right now, shared by the listener and every
// dialogue, and the log lines of arrivals and departures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/socket.h"

namespace server {

// Raised by the listener for each accepted connection, lowered when a connection ends. Every
// change is atomic, and each log line shows the value its own thread's change produced.
extern std::atomic<std::int32_t> online_users;

// Logs "N user on-line", or "No User on line" when `users` is 0.
void log_users_on_line(std::int32_t users);

// Logs a new connection: "+HOST [ADDRESS] new connect!" (the host name escaped, as it came from a
// name service), and the users on line that its arrival made.
void log_new_connection(std::string_view host_name, platform::Ipv4Endpoint peer,
                        std::int32_t users);

// Ends a connection's place on line: lowers online_users and logs "-disconnect" and the users
// still on line.
void user_disconnected();

}  // namespace server
