// The server's thin layer over Linux TCP sockets: the only code that calls the socket API.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace server {

inline constexpr std::chrono::seconds keepalive_idle{120};
inline constexpr std::chrono::seconds keepalive_interval{60};
inline constexpr int keepalive_probes = 3;
inline constexpr std::chrono::milliseconds linger_bound{1000};

// A TCP socket; owned by exactly one object and closed when that owner goes away.
using Socket = platform::UniqueFd;

// A socket, or the errno of the call that failed to make it.
struct SocketOrError {
  Socket socket;
  int error = 0;
};

// A new IPv4 stream socket for listening. SO_REUSEADDR lets the server bind its port again right
// after a restart, while Linux still refuses a second live listener on it. TCP keepalive is set
// here, once (see keep_alive): every connection accepted on the socket inherits it.
SocketOrError create_listening_socket();

// Binds to `port` on every IPv4 address of the host. Returns 0 or the errno of bind().
int bind_to_any_address(const Socket& listening_socket, std::uint16_t port);

// Returns 0 or the errno of listen().
int start_listening(const Socket& listening_socket, int backlog);

// An accepted connection and its peer, or the errno of the failed accept.
struct AcceptedConnection {
  Socket socket;
  sockaddr_in peer_address{};
  int error = 0;
};

// Waits for the next connection. The accepted socket stays blocking and is closed on exec.
AcceptedConnection accept_connection(const Socket& listening_socket);

// One recv() of at most `buffer.size()` bytes, repeated only when a signal interrupted it: the
// bytes TCP has delivered by then, 0 when the peer has closed, or -1 on failure.
ssize_t receive_once(const Socket& socket, std::span<char> buffer);

// Sends all of `data`, going on after short sends. A peer that has gone makes the send fail
// instead of raising SIGPIPE, which would end the whole server. Returns false on failure.
bool send_all(const Socket& socket, std::span<const char> data);

// Turns on TCP keepalive for `socket` and for the connections later accepted on it, which inherit
// it: after `keepalive_idle` of silence the system probes the peer every `keepalive_interval`, and
// the connection breaks when `keepalive_probes` probes in a row go unanswered. A peer that vanished
// without a word (its machine lost power, its cable was pulled) is found within minutes and its
// thread freed; a live peer's system answers every probe, so a slow client is never cut off.
// Returns 0 or the errno of the option that could not be set.
int keep_alive(const Socket& socket);

// True when the peer has shut its side of the connection down or the connection has broken, so
// that an answer sent now would find no one to read it. Neither waits nor reads; bytes the peer
// sent and the dialogue never read do not count as leaving.
bool peer_has_gone(const Socket& socket);

// Ends a connection without destroying what was sent last. Closing a socket with unread input
// makes the system send a reset, which can throw away the reply still on its way to the peer;
// so the sending side is shut down first (the peer sees the end of the reply), what the peer
// still sends is read and discarded until it closes or `linger_bound` has passed, and only then
// is the socket closed.
void close_lingering(Socket& socket);

// The name the name service gives for the peer's address by reverse lookup, or "" when it has
// none. May wait for the name service.
std::string peer_host_name(const sockaddr_in& peer_address);

// The peer's IPv4 address in dotted-decimal form.
std::string dotted_address(const sockaddr_in& peer_address);

}  // namespace server
