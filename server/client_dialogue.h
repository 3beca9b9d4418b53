// One connection's whole life on its own thread: serve_connection logs its arrival and runs
// serve_client, the question-and-answer dialogue on port 666, to the connection's end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/served_folder.h"
#include "platform/socket.h"
#include "server/live_connections.h"

namespace server {

// Size of the dialogue's exchange buffer, which takes the name, the symbol field and the reply.
inline constexpr std::size_t buffer_size = 1024;

// How long the dialogue waits for each of the client's fields. Without a bound, a client that
// connects and says nothing holds a thread for ever, and thousands of them shut everyone else out.
// A minute, as web servers give a client for its request's header, leaves a person typing the
// fields by hand (`nc`) all the time a field needs, and each field has a bound of its own; it is
// still well before keepalive would find a vanished peer (platform::keepalive_idle, then
// platform::keepalive_probes probes platform::keepalive_interval apart).
inline constexpr std::chrono::seconds client_wait_bound{60};

// Questions answered since the start, with a count or the can't-open reply, for the status the
// service manager shows. Anyone may read it.
extern std::atomic<std::uint64_t> questions_answered;

// One connection's whole life, on the thread that is to serve it (and owns its socket from now on):
// looks the peer's host name up (the reverse lookup may wait long for a name service, one an
// attacker controls for his own addresses, so it runs here, where it delays no one else; a name
// found a moment ago is used again, see host_name_cache.h), takes its place on line (UserOnLine:
// "+HOST [ADDRESS] new connect!" and the users on line) and runs the dialogue to the end, which
// gives the place up. Log lines are held meanwhile (logging::HeldLogLines): those of a client
// that sends its question at once go out in a few writes instead of ten. Nothing leaves by
// exception, which would end the whole server: only running out of memory can throw, and then the
// connection ends (its socket closed on the way out) and gives its place up, once.
// Names are opened beneath `served_folder` when there is one (see counting::count_symbol).
// The connection's socket is taken out of `connection`; its dialogue is marked as ended
// (dialogue_ended) as its "-disconnect" is logged, before the wait for the client to close.
void serve_connection(Connection& connection, const platform::ServedFolder* served_folder) noexcept;

// Runs the dialogue with the client on `client_socket` on the calling thread, for a client that
// online_users already counts: asks for a file name and a symbol, answers with the count or the
// can't-open text, lowers online_users, logs the disconnect and closes the socket (lingering, so
// that a reply in flight is not lost to a reset). Returns 0. Each wait for the client's bytes ends
// after `wait_bound` at most; a client that sends nothing for that long is taken as one that has
// hung up, and its dialogue ends as such a client's does: the same log lines, no reply. When the
// bound can't be set, "Error wait bound ERROR" is logged and the connection ends before its first
// prompt, as a silent client would otherwise hold its thread until keepalive gives up. Log lines
// the calling thread holds (logging::HeldLogLines) are written before each wait: a receive that
// has to wait for the client, the count, and the lingering at the close.
int serve_client(platform::Socket client_socket,
                 std::chrono::milliseconds wait_bound = client_wait_bound);

}  // namespace server
