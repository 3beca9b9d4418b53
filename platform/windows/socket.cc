// TCP sockets over Windows Sockets 2.
#include "platform/socket.h"

// winsock2.h comes before windows.h and the headers that build on both.
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>

#include "platform/socket_address.h"
#include "platform/system_error.h"

// The keepalive options of Windows 10 1709 and later, with the values of the Windows SDK's
// <ws2ipdef.h>; older MinGW-w64 headers do not have them yet.
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

namespace platform {
namespace {

// How much of what a peer still sends at the end is read and thrown away at a time.
constexpr int discard_chunk_size = 512;

// Takes an accepted socket's handle over, so that no program this one starts inherits it (a
// program started meanwhile would otherwise keep a client's connection open after the server closed
// it). Microsoft does not document that an accepted socket takes WSA_FLAG_NO_HANDLE_INHERIT over
// from its listening socket, so it is cleared here as well; a failure leaves the handle
// inheritable, which matters only to a program this one starts, and the server starts none.
Socket owned_accepted(SOCKET handle) {
  if (handle == INVALID_SOCKET) return Socket();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  return Socket(static_cast<NativeSocket>(handle));
}

// A new stream socket of `family`, which no program this one starts inherits: made so in one call,
// rather than cleared afterwards, when another thread may be starting a program. Overlapped, as
// socket() makes them, without which SO_RCVTIMEO does not work.
Socket new_stream_socket(AddressFamily family) {
  const SOCKET handle = ::WSASocketW(system_family(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return handle == INVALID_SOCKET ? Socket() : Socket(static_cast<NativeSocket>(handle));
}

// At most this much goes to one send() or recv(), which take an int.
int call_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// Returns 0 or the error of the switch.
int set_blocking(const Socket& socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(handle_of(socket), FIONBIO, &non_blocking) == 0 ? 0 : ::WSAGetLastError();
}

// Waits for the connect under way on `socket`, a non-blocking socket, for at most `patience`;
// returns 0 once connected, else the connect's error or WSAETIMEDOUT.
int wait_for_connect(const Socket& socket, std::chrono::milliseconds patience) {
  fd_set connected, failed;
  FD_ZERO(&connected);
  FD_ZERO(&failed);
  FD_SET(handle_of(socket), &connected);
  FD_SET(handle_of(socket), &failed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(patience).count();
  timeval timeout{static_cast<long>(micros / 1'000'000), static_cast<long>(micros % 1'000'000)};
  // select rather than WSAPoll: before Windows 10 2004, WSAPoll did not report a refused connect.
  const int ready = ::select(0, nullptr, &connected, &failed, &timeout);
  if (ready == SOCKET_ERROR) return ::WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  if (!FD_ISSET(handle_of(socket), &failed)) return 0;
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(handle_of(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &size) != 0) {
    return ::WSAGetLastError();
  }
  return error != 0 ? error : WSAECONNREFUSED;
}

}  // namespace

void close_socket(NativeSocket handle) noexcept { ::closesocket(static_cast<SOCKET>(handle)); }

int start_sockets() noexcept {
  WSADATA started{};
  return ::WSAStartup(MAKEWORD(2, 2), &started);  // 0, or the error itself
}

void stop_sockets() noexcept { ::WSACleanup(); }

std::string describe_socket_error(int error) { return describe_system_error(error); }

SocketOrError create_listening_socket(AddressFamily family, bool ipv6_only) {
  Socket listening_socket = new_stream_socket(family);
  if (!listening_socket) return {Socket(), ::WSAGetLastError()};
  const BOOL enable = TRUE;
  // Windows makes IPv6 sockets IPv6-only by default; said either way, so that no setting of the
  // system can change it. A dual-stack socket must be made so before it is bound.
  const DWORD only = ipv6_only ? 1 : 0;
  if (family == AddressFamily::ipv6 &&
      ::setsockopt(handle_of(listening_socket), IPPROTO_IPV6, IPV6_V6ONLY,
                   reinterpret_cast<const char*>(&only), sizeof only) != 0) {
    return {Socket(), ::WSAGetLastError()};
  }
  // SO_REUSEADDR on Windows would let another program bind the same port as well and take this
  // server's connections away; SO_EXCLUSIVEADDRUSE keeps the port to this socket alone. A second
  // socket bound to every address, as a second server's is, then fails with WSAEADDRINUSE
  // (WSAEACCES if it asked for SO_REUSEADDR). Microsoft documents the price: once this socket has
  // accepted connections and closed, the port may be bound again only when those connections are
  // no longer active, so a server restarted while connections of its last run are still closing
  // may find its port taken for a while ("Error bind 10048").
  //
  // Wine differs: it fails the second bind with WSAEACCES ("Error bind 10013"); Microsoft's
  // documentation decides, and the tests under wine accept either.
  if (::setsockopt(handle_of(listening_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&enable), sizeof enable) != 0) {
    return {Socket(), ::WSAGetLastError()};
  }
  // Without keepalive connections are served all the same, so its failure is let go.
  static_cast<void>(keep_alive(listening_socket));
  return {std::move(listening_socket), 0};
}

int bind_to(const Socket& socket, const Endpoint& local) {
  const SocketAddress address = to_socket_address(local);
  return ::bind(handle_of(socket), address.get(), address.size) == 0 ? 0 : ::WSAGetLastError();
}

int start_listening(const Socket& listening_socket, int backlog) {
  return ::listen(handle_of(listening_socket), backlog) == 0 ? 0 : ::WSAGetLastError();
}

AcceptedConnection accept_connection(const Socket& listening_socket) {
  AcceptedConnection accepted;
  // Room for a peer of either family: Windows fails the accept of an IPv6 peer (WSAEFAULT) when
  // its address does not fit.
  sockaddr_storage client_addr{};
  int client_addr_size = sizeof client_addr;
  const SOCKET handle = ::accept(handle_of(listening_socket),
                                 reinterpret_cast<sockaddr*>(&client_addr), &client_addr_size);
  if (handle == INVALID_SOCKET) {
    accepted.error = ::WSAGetLastError();
    return accepted;
  }
  accepted.socket = owned_accepted(handle);
  accepted.peer = accepted_peer(client_addr);
  // An accepted socket takes the listening socket's non-blocking mode over (accept_at_once); the
  // dialogue waits for its client, bounded by SO_RCVTIMEO, which a blocking socket alone obeys.
  if (set_blocking(accepted.socket, true) != 0) {
    // Served without waits, its dialogue would take a client that is merely slow for one that
    // hung up: the connection is dropped, as one that failed on its way in.
    accepted.socket.reset();
    accepted.error = WSAECONNABORTED;
    return accepted;
  }
  // Windows does not document that an accepted socket inherits the listening socket's TCP
  // options, so the keepalive times are set on each connection too (or not, as on the listening
  // socket).
  static_cast<void>(keep_alive(accepted.socket));
  return accepted;
}

int accept_at_once(const Socket& listening_socket) { return set_blocking(listening_socket, false); }

// Windows can't end a listening socket's listening short of closing it (see socket.h).
void refuse_new_connections(const Socket&) noexcept {}

ListenerWake make_listener_wake() {
  // A datagram socket on the loopback address, connected to itself: each wake is a datagram it
  // sends itself, which makes it readable to WSAPoll. Nothing but a socket wakes WSAPoll, and
  // closing a listening socket under a wait is not safe (its handle may be reused meanwhile).
  Socket handle(static_cast<NativeSocket>(
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!handle) return {.handle = Socket(), .error = ::WSAGetLastError()};
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int size = sizeof self;
  if (::bind(handle_of(handle), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::getsockname(handle_of(handle), reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
      ::connect(handle_of(handle), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    return {.handle = Socket(), .error = ::WSAGetLastError()};
  }
  // Neither waking nor clearing may ever wait.
  if (const int error = set_blocking(handle, false); error != 0)
    return {.handle = Socket(), .error = error};
  return {.handle = std::move(handle)};
}

void wake_listeners(const ListenerWake& wake) noexcept {
  if (!wake) return;
  const char byte = 0;
  // A full buffer means a wake already waits to be read: woken all the same.
  static_cast<void>(::send(handle_of(wake.handle), &byte, 1, 0));
}

void clear_listener_wake(const ListenerWake& wake) noexcept {
  if (!wake) return;
  char bytes[64];
  while (::recv(handle_of(wake.handle), bytes, sizeof bytes, 0) > 0) {
  }
}

ListenerWait wait_for_connection(std::span<const Socket> listeners, const ListenerWake& wake,
                                 std::chrono::milliseconds timeout) {
  // A server listens on a few sockets: their waits and the wake's fit on the stack, and only more
  // take memory.
  constexpr std::size_t waits_on_stack_count = 8;
  std::array<WSAPOLLFD, waits_on_stack_count> waits_on_stack{};
  std::unique_ptr<WSAPOLLFD[]> more_waits;
  WSAPOLLFD* waits = waits_on_stack.data();
  if (listeners.size() + 1 > waits_on_stack_count) {
    more_waits.reset(new (std::nothrow) WSAPOLLFD[listeners.size() + 1]);
    if (!more_waits) return {.error = WSA_NOT_ENOUGH_MEMORY};
    waits = more_waits.get();
  }
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    waits[i] = {handle_of(listeners[i]), POLLRDNORM, 0};
  }
  ULONG count = static_cast<ULONG>(listeners.size());
  if (wake) {
    waits[count++] = {handle_of(wake.handle), POLLRDNORM, 0};
  } else {
    timeout = std::min(timeout, listener_wait_slice);
  }
  const int ready = ::WSAPoll(waits, count, static_cast<INT>(timeout.count()));
  if (ready > 0) return {.ready = true};
  if (ready == 0) return {};
  const int error = ::WSAGetLastError();
  if (error == WSAEINTR) return {};
  return {.error = error};
}

AcceptFailure classify_accept_failure(int error) noexcept {
  switch (error) {
    case WSAEWOULDBLOCK:  // no connection waits (accept_at_once)
      return AcceptFailure::none_waiting;
    case WSANOTINITIALISED:  // the sockets layer is not (or no longer) started
    case WSAENOTSOCK:        // the handle is not a socket
    case WSAEINVAL:          // the socket is not listening
    case WSAEOPNOTSUPP:      // the socket is not of a type that accepts connections
    case WSAEFAULT:          // the address arguments are wrong
      return AcceptFailure::of_listener;
    case WSAEMFILE:  // the process has no descriptor left
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
      return AcceptFailure::shortage;
    // The connection being accepted failed on its way in, which must not end or slow the loop: a
    // client that resets at once fails accept with WSAECONNRESET on Windows and with WSAENOTCONN
    // under wine, which looks the peer's address up after the connection has already gone.
    case WSAEINTR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAENETRESET:
    case WSAETIMEDOUT:
      return AcceptFailure::of_one_connection;
    // The network subsystem has failed (WSAENETDOWN), a layered provider or a policy refused the
    // call (WSAEACCES), or an error not known here: none took a connection, and trying again at
    // once would spin.
    default:
      return AcceptFailure::refused;
  }
}

int keep_alive(const Socket& socket) {
  const BOOL enable = TRUE;
  if (::setsockopt(handle_of(socket), SOL_SOCKET, SO_KEEPALIVE,
                   reinterpret_cast<const char*>(&enable), sizeof enable) != 0) {
    return ::WSAGetLastError();
  }
  // The times and the probe count as options of their own (Windows 10 1709 and later)...
  const DWORD options[][2] = {
      {TCP_KEEPIDLE, static_cast<DWORD>(keepalive_idle.count())},
      {TCP_KEEPINTVL, static_cast<DWORD>(keepalive_interval.count())},
      {TCP_KEEPCNT, static_cast<DWORD>(keepalive_probes)},
  };
  bool all_set = true;
  for (const auto& [name, value] : options) {
    all_set = all_set && ::setsockopt(handle_of(socket), IPPROTO_TCP, static_cast<int>(name),
                                      reinterpret_cast<const char*>(&value), sizeof value) == 0;
  }
  if (all_set) return 0;
  // ...or, on older systems, the two times alone; the system then probes ten times.
  tcp_keepalive times{};
  times.onoff = 1;
  times.keepalivetime = static_cast<ULONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(keepalive_idle).count());
  times.keepaliveinterval = static_cast<ULONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(keepalive_interval).count());
  DWORD returned = 0;
  if (::WSAIoctl(handle_of(socket), SIO_KEEPALIVE_VALS, &times, sizeof times, nullptr, 0, &returned,
                 nullptr, nullptr) != 0) {
    return ::WSAGetLastError();
  }
  return 0;
}

int bound_receive_waits(const Socket& socket, std::chrono::milliseconds bound) {
  // A receive that has timed out leaves the connection in a state Windows does not define; the
  // dialogue receives nothing more on it afterwards, and ends it.
  const DWORD timeout = static_cast<DWORD>(bound.count());
  if (::setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
    return ::WSAGetLastError();
  }
  return 0;
}

std::ptrdiff_t receive_once(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const int got = ::recv(handle_of(socket), buffer.data(), call_size(buffer.size()), 0);
    if (got != SOCKET_ERROR || ::WSAGetLastError() != WSAEINTR) return got;
  }
}

std::ptrdiff_t receive_if_ready(const Socket& socket, std::span<char> buffer) {
  // Windows has no per-call "don't wait", and switching the socket to non-blocking and back costs
  // two calls: a receive is made only when bytes are there to take, so it returns at once.
  u_long waiting = 0;
  if (::ioctlsocket(handle_of(socket), FIONREAD, &waiting) != 0 || waiting == 0) return would_wait;
  return receive_once(socket, buffer);
}

ReceivedOrError receive_telling_error(const Socket& socket, std::span<char> buffer) {
  const std::ptrdiff_t size = receive_once(socket, buffer);
  return {size, size < 0 ? ::WSAGetLastError() : 0};
}

bool send_all(const Socket& socket, std::span<const char> data) {
  // Windows raises no signal for a peer that has gone: the send fails, and that is all.
  while (!data.empty()) {
    const int sent = ::send(handle_of(socket), data.data(), call_size(data.size()), 0);
    if (sent == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

bool send_last(const Socket& socket, std::span<const char> data) { return send_all(socket, data); }

bool peer_has_gone(const Socket& socket) {
  // WSAPoll may report a peer's orderly end of data as it reports a reset (POLLHUP), so a look at
  // the next byte, without taking it, tells them apart: a reset or an abort fails the receive,
  // while the orderly end reads as 0 (a half-closed client still waits for its answer) and unread
  // bytes read as bytes. It does not wait: the poll has just said there is something to read.
  WSAPOLLFD connection{handle_of(socket), POLLRDNORM, 0};
  if (::WSAPoll(&connection, 1, 0) != 1) return false;
  if ((connection.revents & POLLERR) != 0) return true;
  if ((connection.revents & (POLLRDNORM | POLLHUP)) == 0) return false;
  char next;
  return ::recv(handle_of(socket), &next, 1, MSG_PEEK) == SOCKET_ERROR;
}

bool end_sending(const Socket& socket) { return ::shutdown(handle_of(socket), SD_SEND) == 0; }

void linger(const Socket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + linger_bound;
  char discarded[discard_chunk_size];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    // Waits for what the peer still sends, or its close, within the bound. Most clients have
    // closed by the time the dialogue gets here, and then the wait ends at once.
    WSAPOLLFD connection{handle_of(socket), POLLRDNORM, 0};
    if (::WSAPoll(&connection, 1, static_cast<INT>(left.count())) != 1) break;
    const int got = ::recv(handle_of(socket), discarded, sizeof discarded, 0);
    if (got == 0 || got == SOCKET_ERROR) break;  // closed, or broken
  }
}

std::string name_service_error(int status) { return describe_socket_error(status); }

SocketOrError connect_from(const Endpoint& server, std::chrono::milliseconds patience,
                           const Endpoint* local) {
  Socket socket = new_stream_socket(server.family);
  if (!socket) return {Socket(), ::WSAGetLastError()};
  // Every receive gives up after `patience`; a socket without it could wait for ever.
  const DWORD timeout = static_cast<DWORD>(patience.count());
  if (::setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
    return {Socket(), ::WSAGetLastError()};
  }
  if (local != nullptr) {
    if (const int error = bind_to(socket, *local); error != 0) return {Socket(), error};
  }
  // Windows has no time-out for a connect, which for a host that never answers would wait for the
  // system's own give-up; so it is made without blocking and waited for here, within `patience`.
  if (const int error = set_blocking(socket, false); error != 0) return {Socket(), error};
  const SocketAddress address = to_socket_address(server);
  if (::connect(handle_of(socket), address.get(), address.size) != 0) {
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return {Socket(), error};
    if (const int failed = wait_for_connect(socket, patience); failed != 0) {
      return {Socket(), failed};
    }
  }
  if (const int error = set_blocking(socket, true); error != 0) return {Socket(), error};
  return {std::move(socket), 0};
}

bool is_time_out(int error) noexcept { return error == WSAETIMEDOUT; }

}  // namespace platform
