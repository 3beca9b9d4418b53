// serve_client: one connection's whole life, the question-and-answer dialogue on port 666.
#pragma once

#include <cstddef>

#include "platform/socket.h"

namespace server {

// Size of the dialogue's exchange buffer, which takes the name, the symbol field and the reply.
inline constexpr std::size_t buffer_size = 1024;

// Runs the dialogue with the client on `client_socket` on the calling thread: asks for a file
// name and a symbol, answers with the count or the can't-open text, lowers online_users, logs
// the disconnect and closes the socket (lingering, so that a reply in flight is not lost to a
// reset). Returns 0. Receives block without a time-out, as long as the client keeps the
// connection open. Log lines the calling thread holds (platform::HeldLogLines) are written before
// each wait: a receive that has to wait for the client, the count, and the close.
int serve_client(platform::Socket client_socket);

}  // namespace server
