// TCP sockets over the POSIX socket API (Linux).
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/socket_address.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// How much of what a peer still sends at the end is read and thrown away at a time.
constexpr std::size_t discard_chunk_size = 512;

// A new stream socket of `family`, not inherited by programs this one starts.
Socket new_stream_socket(AddressFamily family) {
  return Socket(::socket(system_family(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
}

timeval to_timeval(std::chrono::milliseconds duration) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  return {static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
}

// Waits until the connect under way on `socket` has ended or `deadline` has passed; returns 0 once
// connected, else the connect's error or EINPROGRESS when the deadline came first.
int wait_for_connect(const Socket& socket, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return EINPROGRESS;
    pollfd connection{handle_of(socket), POLLOUT, 0};
    const int ready =
        ::poll(&connection, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return EINPROGRESS;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(handle_of(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

}  // namespace

void close_socket(NativeSocket handle) noexcept {
  // Not retried on EINTR: on Linux the descriptor is released even then, and a retry could close
  // a descriptor another thread has just opened.
  ::close(static_cast<int>(handle));
}

int start_sockets() noexcept { return 0; }

void stop_sockets() noexcept {}

std::string describe_socket_error(int error) { return describe_system_error(error); }

SocketOrError create_listening_socket(AddressFamily family, bool ipv6_only) {
  Socket listening_socket = new_stream_socket(family);
  if (!listening_socket) return {Socket(), errno};
  const int enable = 1;
  // Said either way, so that the system's default (net.ipv6.bindv6only) changes nothing.
  const int only = ipv6_only ? 1 : 0;
  if (family == AddressFamily::ipv6 && ::setsockopt(handle_of(listening_socket), IPPROTO_IPV6,
                                                    IPV6_V6ONLY, &only, sizeof only) != 0) {
    return {Socket(), errno};
  }
  // SO_REUSEADDR lets the server bind its port again right after a restart, while connections
  // of the last run are still in TIME_WAIT; Linux still refuses a second live listener on it.
  if (::setsockopt(handle_of(listening_socket), SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable) !=
      0) {
    return {Socket(), errno};
  }
  // Set once here rather than on each connection, which inherits it: that would cost every
  // dialogue four system calls. Without it connections are served all the same, so its failure
  // is let go.
  static_cast<void>(keep_alive(listening_socket));
  return {std::move(listening_socket), 0};
}

int bind_to(const Socket& socket, const Endpoint& local) {
  const SocketAddress address = to_socket_address(local);
  return ::bind(handle_of(socket), address.get(), address.size) == 0 ? 0 : errno;
}

int start_listening(const Socket& listening_socket, int backlog) {
  return ::listen(handle_of(listening_socket), backlog) == 0 ? 0 : errno;
}

AcceptedConnection accept_connection(const Socket& listening_socket) {
  AcceptedConnection accepted;
  // Room for a peer of either family: a listener's own family decides which comes.
  sockaddr_storage client_addr{};
  socklen_t client_addr_size = sizeof client_addr;
  accepted.socket =
      Socket(::accept4(handle_of(listening_socket), reinterpret_cast<sockaddr*>(&client_addr),
                       &client_addr_size, SOCK_CLOEXEC));
  if (!accepted.socket) {
    accepted.error = errno;
  } else {
    accepted.peer = accepted_peer(client_addr);
  }
  return accepted;
}

int accept_at_once(const Socket& listening_socket) {
  const int flags = ::fcntl(handle_of(listening_socket), F_GETFL);
  if (flags < 0) return errno;
  // Linux does not pass O_NONBLOCK on to accepted sockets, which stay blocking.
  return ::fcntl(handle_of(listening_socket), F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
}

void refuse_new_connections(const Socket& listening_socket) noexcept {
  // A classic socket filter that keeps no byte of any packet: the listener's SYNs are dropped
  // before a connection is made of them, while the connections in its queue stay acceptable.
  sock_filter drop_all = BPF_STMT(BPF_RET | BPF_K, 0);
  const sock_fprog program{.len = 1, .filter = &drop_all};
  // Without it a stop still takes what waits; only a connection in its last moment is reset.
  static_cast<void>(::setsockopt(handle_of(listening_socket), SOL_SOCKET, SO_ATTACH_FILTER,
                                 &program, sizeof program));
}

ListenerWake make_listener_wake() {
  // Non-blocking, so that neither waking nor clearing it can ever wait.
  Socket handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return {.handle = std::move(handle), .error = handle ? 0 : errno};
}

void wake_listeners(const ListenerWake& wake) noexcept {
  if (!wake) return;
  const std::uint64_t one = 1;
  // Fails only when the count is already at its highest: woken all the same.
  if (::write(handle_of(wake.handle), &one, sizeof one) < 0) return;
}

void clear_listener_wake(const ListenerWake& wake) noexcept {
  if (!wake) return;
  std::uint64_t count = 0;
  // Fails only when it was not woken: cleared all the same.
  if (::read(handle_of(wake.handle), &count, sizeof count) < 0) return;
}

ListenerWait wait_for_connection(std::span<const Socket> listeners, const ListenerWake& wake,
                                 std::chrono::milliseconds timeout) {
  // A server listens on a few sockets: their waits and the wake's fit on the stack, and only more
  // take memory.
  constexpr std::size_t waits_on_stack_count = 8;
  std::array<pollfd, waits_on_stack_count> waits_on_stack{};
  std::unique_ptr<pollfd[]> more_waits;
  pollfd* waits = waits_on_stack.data();
  const std::size_t count = listeners.size() + 1;
  if (count > waits_on_stack_count) {
    more_waits.reset(new (std::nothrow) pollfd[count]);
    if (!more_waits) return {.error = ENOMEM};
    waits = more_waits.get();
  }
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    waits[i] = {handle_of(listeners[i]), POLLIN, 0};
  }
  // A negative descriptor is passed over by poll: without a wake, the wait is sliced instead.
  waits[listeners.size()] = {wake ? handle_of(wake.handle) : -1, POLLIN, 0};
  if (!wake) timeout = std::min(timeout, listener_wait_slice);
  const int ready = ::poll(waits, static_cast<nfds_t>(count),
                           static_cast<int>(std::min<std::int64_t>(timeout.count(), INT_MAX)));
  if (ready > 0) return {.ready = true};
  if (ready == 0 || errno == EINTR) return {};
  return {.error = errno};
}

AcceptFailure classify_accept_failure(int error) noexcept {
  switch (error) {
    case EAGAIN:  // also EWOULDBLOCK
      return AcceptFailure::none_waiting;
    case EBADF:     // not an open descriptor
    case ENOTSOCK:  // not a socket
    case EINVAL:    // not listening
    case EFAULT:    // the address arguments are wrong
      return AcceptFailure::of_listener;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::shortage;
    // Linux hands errors already pending on the new connection to accept() itself, which has then
    // taken that connection off the queue; a peer that gave up gives ECONNABORTED.
    case EINTR:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return AcceptFailure::of_one_connection;
    // EPERM and EACCES come from a security module or a seccomp filter, which refuse the call
    // before it takes a connection: trying again at once would only spin.
    default:
      return AcceptFailure::refused;
  }
}

int keep_alive(const Socket& socket) {
  const int options[][3] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepalive_idle.count())},
      {IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepalive_interval.count())},
      {IPPROTO_TCP, TCP_KEEPCNT, keepalive_probes},
  };
  for (const auto& [level, name, value] : options) {
    if (::setsockopt(handle_of(socket), level, name, &value, sizeof value) != 0) return errno;
  }
  return 0;
}

int bound_receive_waits(const Socket& socket, std::chrono::milliseconds bound) {
  const timeval timeout = to_timeval(bound);
  if (::setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return errno;
  }
  return 0;
}

std::ptrdiff_t receive_once(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(handle_of(socket), buffer.data(), buffer.size(), 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t receive_if_ready(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(handle_of(socket), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return would_wait;
    if (errno != EINTR) return got;
  }
}

ReceivedOrError receive_telling_error(const Socket& socket, std::span<char> buffer) {
  const std::ptrdiff_t size = receive_once(socket, buffer);
  return {size, size < 0 ? errno : 0};
}

namespace {

// Sends all of `data` with `flags` besides MSG_NOSIGNAL, going on after short sends.
bool send_all_with(const Socket& socket, std::span<const char> data, int flags) {
  while (!data.empty()) {
    const ssize_t sent = ::send(handle_of(socket), data.data(), data.size(), MSG_NOSIGNAL | flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<size_t>(sent));
  }
  return true;
}

}  // namespace

bool send_all(const Socket& socket, std::span<const char> data) {
  return send_all_with(socket, data, 0);
}

bool send_last(const Socket& socket, std::span<const char> data) {
  // MSG_MORE keeps the bytes back until the shutdown in end_sending sends them with the FIN
  // (or, should that never come, until the system's own timer sends them).
  return send_all_with(socket, data, MSG_MORE);
}

bool peer_has_gone(const Socket& socket) {
  // A reset or an error shows as POLLHUP or POLLERR, which poll reports without being asked.
  // Nothing else is asked for: the peer's end of data (POLLRDHUP) is a half-close as often as a
  // close, and a half-closed client still waits for its answer.
  pollfd connection{handle_of(socket), 0, 0};
  if (::poll(&connection, 1, 0) != 1) return false;
  return (connection.revents & (POLLHUP | POLLERR)) != 0;
}

bool end_sending(const Socket& socket) { return ::shutdown(handle_of(socket), SHUT_WR) == 0; }

void linger(const Socket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + linger_bound;
  char discarded[discard_chunk_size];
  for (;;) {
    // Reads first, without waiting: most clients have closed by the time the dialogue gets here
    // (they close once the reply is in), and then no poll is needed.
    const ssize_t got = ::recv(handle_of(socket), discarded, sizeof discarded, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;  // closed, or broken
    // Bytes still coming, or none yet: wait for more within the bound, however much arrives.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (got > 0) continue;
    pollfd connection{handle_of(socket), POLLIN, 0};
    const int ready = ::poll(&connection, 1, static_cast<int>(left.count()));
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
  }
}

std::string name_service_error(int status) { return ::gai_strerror(status); }

SocketOrError connect_from(const Endpoint& server, std::chrono::milliseconds patience,
                           const Endpoint* local) {
  const auto start = std::chrono::steady_clock::now();
  Socket socket = new_stream_socket(server.family);
  if (!socket) return {Socket(), errno};
  // SO_SNDTIMEO bounds the connect itself (Linux gives up on it with EINPROGRESS), which would
  // otherwise wait for the system's own give-up, over two minutes, for a host that never answers.
  // It bounds each send as well, which a client's few bytes never wait for.
  const timeval timeout = to_timeval(patience);
  if (::setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(handle_of(socket), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return {Socket(), errno};
  }
  if (local != nullptr) {
    if (const int error = bind_to(socket, *local); error != 0) return {Socket(), error};
  }
  const SocketAddress address = to_socket_address(server);
  if (::connect(handle_of(socket), address.get(), address.size) == 0) {
    return {std::move(socket), 0};
  }
  int error = errno;
  // A signal cut the wait short; the connect goes on regardless, and is waited for here.
  if (error == EINTR) error = wait_for_connect(socket, start + patience);
  if (error == EINPROGRESS) error = ETIMEDOUT;
  if (error != 0) return {Socket(), error};
  return {std::move(socket), 0};
}

bool is_time_out(int error) noexcept {
  // A receive that waited out SO_RCVTIMEO fails with EAGAIN (EWOULDBLOCK); connect_to reports its
  // own time-out as ETIMEDOUT, as the system reports its give-up on a connect.
  return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT;
}

}  // namespace platform
