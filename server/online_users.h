// online_users: how many clients are connected right now, shared by the listener and every
// dialogue.
#pragma once

#include <atomic>
#include <cstdint>

namespace server {

// Raised by the listener for each accepted connection, lowered when a connection ends. Every
// change is atomic, and each log line shows the value its own thread's change produced.
extern std::atomic<std::int32_t> online_users;

// Logs "N user on-line", or "No User on line" when `users` is 0.
void log_users_on_line(std::int32_t users);

// Ends a connection's place on line: lowers online_users and logs "-disconnect" and the users
// still on line.
void user_disconnected();

}  // namespace server
