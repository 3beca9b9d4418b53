// Linux TCP sockets for the listener and the client dialogue.
#include "server/socket_layer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace server {
namespace {

// How much of what a peer still sends at the end is read and thrown away at a time.
constexpr std::size_t discard_chunk_size = 512;

}  // namespace

SocketOrError create_listening_socket() {
  Socket listening_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening_socket) return {Socket(), errno};
  const int enable = 1;
  if (::setsockopt(listening_socket.get(), SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable) != 0) {
    return {Socket(), errno};
  }
  // Set once here rather than on each connection, which would cost every dialogue four system
  // calls. Without it connections are served all the same.
  keep_alive(listening_socket);
  return {std::move(listening_socket), 0};
}

int bind_to_any_address(const Socket& listening_socket, std::uint16_t port) {
  sockaddr_in local_addr{};
  local_addr.sin_family = AF_INET;
  local_addr.sin_port = htons(port);
  local_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listening_socket.get(), reinterpret_cast<const sockaddr*>(&local_addr),
             sizeof local_addr) != 0) {
    return errno;
  }
  return 0;
}

int start_listening(const Socket& listening_socket, int backlog) {
  return ::listen(listening_socket.get(), backlog) == 0 ? 0 : errno;
}

AcceptedConnection accept_connection(const Socket& listening_socket) {
  AcceptedConnection accepted;
  socklen_t client_addr_size = sizeof accepted.peer_address;
  accepted.socket =
      Socket(::accept4(listening_socket.get(), reinterpret_cast<sockaddr*>(&accepted.peer_address),
                       &client_addr_size, SOCK_CLOEXEC));
  if (!accepted.socket) accepted.error = errno;
  return accepted;
}

ssize_t receive_once(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool send_all(const Socket& socket, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t sent = ::send(socket.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<size_t>(sent));
  }
  return true;
}

int keep_alive(const Socket& socket) {
  const int options[][3] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepalive_idle.count())},
      {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepalive_interval.count())},
      {IPPROTO_TCP, TCP_KEEPCNT, keepalive_probes},
  };
  for (const auto& [level, name, value] : options) {
    if (::setsockopt(socket.get(), level, name, &value, sizeof value) != 0) return errno;
  }
  return 0;
}

bool peer_has_gone(const Socket& socket) {
  // POLLRDHUP: the peer has shut its sending side down (closed, or half-closed), which a poll
  // for POLLIN alone can't tell from unread bytes.
  pollfd connection{socket.get(), POLLRDHUP, 0};
  if (::poll(&connection, 1, 0) != 1) return false;
  return (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void close_lingering(Socket& socket) {
  if (::shutdown(socket.get(), SHUT_WR) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + linger_bound;
    char discarded[discard_chunk_size];
    for (;;) {
      // Reads first, without waiting: most clients have closed by the time the dialogue gets here
      // (they close once the reply is in), and then no poll is needed.
      const ssize_t got = ::recv(socket.get(), discarded, sizeof discarded, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;  // closed, or broken
      // Bytes still coming, or none yet: wait for more within the bound, however much arrives.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (got > 0) continue;
      pollfd connection{socket.get(), POLLIN, 0};
      const int ready = ::poll(&connection, 1, static_cast<int>(left.count()));
      if (ready == 0 || (ready < 0 && errno != EINTR)) break;
    }
  }
  socket.reset();
}

std::string peer_host_name(const sockaddr_in& peer_address) {
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer_address), sizeof peer_address, host,
                    sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return host;
}

std::string dotted_address(const sockaddr_in& peer_address) {
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &peer_address.sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace server
