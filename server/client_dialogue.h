// serve_client: one connection's whole life, the question-and-answer dialogue on port 666.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/socket.h"

namespace server {

// Size of the dialogue's exchange buffer, which takes the name, the symbol field and the reply.
inline constexpr std::size_t buffer_size = 1024;

// How long the dialogue waits for each of the client's fields. Without a bound, a client that
// connects and says nothing holds a thread for ever, and thousands of them shut everyone else out.
// A minute, as web servers give a client for its request's header, leaves a person typing the
// fields by hand (`nc`) all the time a field needs, and each field has a minute of its own; it is
// still well before keepalive would find a vanished peer (about five minutes).
inline constexpr std::chrono::seconds client_wait_bound{60};

// Runs the dialogue with the client on `client_socket` on the calling thread: asks for a file
// name and a symbol, answers with the count or the can't-open text, lowers online_users, logs
// the disconnect and closes the socket (lingering, so that a reply in flight is not lost to a
// reset). Returns 0. Each wait for the client's bytes ends after `wait_bound` at most; a client
// that sends nothing for that long is taken as one that has hung up, and its dialogue ends as
// such a client's does: the same log lines, no reply. Log lines the calling thread holds
// (platform::HeldLogLines) are written before each wait: a receive that has to wait for the
// client, the count, and the close.
int serve_client(platform::Socket client_socket,
                 std::chrono::milliseconds wait_bound = client_wait_bound);

}  // namespace server
