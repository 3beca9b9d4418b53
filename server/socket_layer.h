// The server's thin layer over Linux TCP sockets: the only code that calls the socket API.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace server {

// A TCP socket; owned by exactly one object and closed when that owner goes away.
using Socket = platform::UniqueFd;

// A socket, or the errno of the call that failed to make it.
struct SocketOrError {
  Socket socket;
  int error = 0;
};

// A new IPv4 stream socket for listening. SO_REUSEADDR lets the server bind its port again right
// after a restart, while Linux still refuses a second live listener on it.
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

// The name the name service gives for the peer's address by reverse lookup, or "" when it has
// none. May wait for the name service.
std::string peer_host_name(const sockaddr_in& peer_address);

// The peer's IPv4 address in dotted-decimal form.
std::string dotted_address(const sockaddr_in& peer_address);

}  // namespace server
