// TCP over IPv4 and IPv6 for the server and its clients: the only code that calls the system's
// socket API.
// Error numbers are the system's own (errno, or WSAGetLastError() on Windows), carried to where
// they are printed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace platform {

inline constexpr std::chrono::seconds keepalive_idle{120};
inline constexpr std::chrono::seconds keepalive_interval{60};
inline constexpr int keepalive_probes = 3;
inline constexpr std::chrono::milliseconds linger_bound{1000};

enum class AddressFamily { ipv4, ipv6 };

// An IPv4 or IPv6 address and a port, as a name resolves to or a socket is bound to. The
// default, 0.0.0.0 and port 0, is every IPv4 address of the host.
struct Endpoint {
  AddressFamily family = AddressFamily::ipv4;
  // In network byte order; an IPv4 address takes the first four bytes.
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;  // in host byte order
  // The interface of an IPv6 link-local address (fe80::1%eth0), else 0.
  std::uint32_t scope_id = 0;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// `endpoint` as messages show it: "127.0.0.1:666", "[::1]:666".
[[nodiscard]] std::string endpoint_text(const Endpoint& endpoint);

// The system's handle of a socket, whatever its type there (an int, or a SOCKET); the invalid
// handle is -1 on both.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket invalid_socket = -1;

// Closes a socket handle; the one place that does.
void close_socket(NativeSocket handle) noexcept;

// How a Socket closes its handle.
struct SocketHandleTraits {
  using Handle = NativeSocket;
  static constexpr NativeSocket invalid = invalid_socket;
  static void close(NativeSocket handle) noexcept { close_socket(handle); }
};

// A TCP socket, owned by exactly one object and closed when that owner goes away (see
// UniqueHandle); an accepted socket moves into its connection's thread this way. Not synchronised:
// one thread at a time uses a given Socket.
using Socket = UniqueHandle<SocketHandleTraits>;

// A socket, or the error number of the call that failed to make it.
struct SocketOrError {
  Socket socket;
  int error = 0;
};

// Starts the system's socket layer for this process; call once before any other function here.
// Returns 0, or the error number that kept it from starting. (Windows Sockets are started with
// version 2.2; POSIX systems need no start.)
[[nodiscard]] int start_sockets() noexcept;

// Shuts the socket layer down once no socket is open any more (WSACleanup on Windows; nothing on
// POSIX systems). Sockets are not to be used afterwards.
void stop_sockets() noexcept;

// The system's text for a socket error number, for the client programs' messages.
[[nodiscard]] std::string describe_socket_error(int error);

// --- The listening side ---

// A new IPv4 stream socket for listening, which binds its port for this process alone: a second
// live listener (another program, or a second server) is refused. Restarted at once after it
// stops, the server binds its port again on Linux; on Windows, only once the connections of its
// last run are no longer active. TCP keepalive is set here (see keep_alive), and every connection
// accepted on the socket has it too: inherited on Linux, set again by accept_connection on
// Windows, which does not document that accepted sockets inherit it.
//
// An IPv6 listening socket takes IPv6 connections only when `ipv6_only` (whatever the system's
// default), so that an IPv4 listener may share its port; otherwise it is dual-stack, and takes
// IPv4 connections too, whose peers accept_connection gives as IPv4 addresses.
[[nodiscard]] SocketOrError create_listening_socket(AddressFamily family = AddressFamily::ipv4,
                                                    bool ipv6_only = true);

// Binds a socket of `local`'s family to it. Returns 0 or the error of bind().
[[nodiscard]] int bind_to(const Socket& socket, const Endpoint& local);

// Returns 0 or the error of listen().
[[nodiscard]] int start_listening(const Socket& listening_socket, int backlog);

// The address and port `socket`, of either family, is bound to, or nullopt when the system won't
// say.
[[nodiscard]] std::optional<Endpoint> bound_endpoint(const Socket& socket);

// An accepted connection and its peer, or the error of the failed accept.
struct AcceptedConnection {
  Socket socket;
  // An IPv4 peer on a dual-stack IPv6 listener is given as the IPv4 address it is, never in the
  // IPv4-mapped form (::ffff:127.0.0.1).
  Endpoint peer;
  int error = 0;
};

// Takes the next connection waiting on `listening_socket`. On a socket that accept_at_once has
// been asked of, it never waits: when no connection waits it fails with an error that
// classify_accept_failure sorts as none_waiting. The accepted socket is blocking and is not
// inherited by programs this one starts.
[[nodiscard]] AcceptedConnection accept_connection(const Socket& listening_socket);

// Makes every later accept_connection on `listening_socket` return at once, whether or not a
// connection waits, so that one thread may take turns among several listening sockets, waiting on
// all of them with wait_for_connection. Returns 0 or the error of the switch.
[[nodiscard]] int accept_at_once(const Socket& listening_socket);

// Makes `listening_socket` take no new connection while those already in its queue are still
// accepted, so that a stop can take them all and close it without resetting one: on Linux, new
// connections' first packets are dropped (a socket filter), and their clients find the port closed
// when they try again. Windows has no such way: a connection that arrives between the last accept
// and the close is reset there.
void refuse_new_connections(const Socket& listening_socket) noexcept;

// What wakes wait_for_connection from another thread (an accept loop asked to stop, or to change
// its sockets): an eventfd on Linux, a UDP socket on the loopback address sending to itself on
// Windows, where nothing but a socket wakes WSAPoll. Once woken, every wait returns at once until
// clear_listener_wake. Without one (the system could not make it), waits come back on their own
// within listener_wait_slice, and the waiter sees for itself what changed.
struct ListenerWake {
  Socket handle;  // on Linux an eventfd's descriptor, which close_socket closes all the same
  int error = 0;  // why it could not be made

  explicit operator bool() const noexcept { return static_cast<bool>(handle); }
};

// Makes a wake. On Windows, after start_sockets.
[[nodiscard]] ListenerWake make_listener_wake();

// Wakes every wait_for_connection on `wake`, now and later, until it is cleared. Any thread.
void wake_listeners(const ListenerWake& wake) noexcept;

// Undoes wake_listeners: later waits wait again.
void clear_listener_wake(const ListenerWake& wake) noexcept;

// The longest wait_for_connection waits in one call without a wake.
inline constexpr std::chrono::milliseconds listener_wait_slice{100};

// What wait_for_connection saw: `ready` when a connection may wait on one of the sockets (or one
// of them has failed: its next accept says which) or the wake was woken, else nothing within the
// time, or the wait itself failed with `error`.
struct ListenerWait {
  bool ready = false;
  int error = 0;
};

// Waits until a connection waits on one of `listeners`, one of them fails, `wake` is woken, or
// `timeout` has passed (listener_wait_slice without a wake); a signal ends the wait early, as a
// time that passed. Asks no descriptor of the system while it waits, unlike a thread blocked in
// accept on Linux.
[[nodiscard]] ListenerWait wait_for_connection(std::span<const Socket> listeners,
                                               const ListenerWake& wake,
                                               std::chrono::milliseconds timeout);

// Sorts the error of a failed accept_connection by what the accept loop does about it. Only the
// errors that mean the listening socket itself can no longer accept are of_listener, so that no
// client, whatever the system makes of its connection, can end the loop; and only the errors known
// to belong to one connection (or to a signal) are retried at once, so that an accept the system
// keeps refusing can't make the loop spin.
enum class AcceptFailure {
  none_waiting,       // no connection waits now (accept_at_once): wait for one
  of_one_connection,  // that connection failed on its way in, or a signal came: try again at once
  shortage,           // the system is short of descriptors, buffers or memory: pause, try again
  refused,            // refused without taking a connection (a security policy), or not known
  of_listener,        // the listening socket itself is unusable
};
[[nodiscard]] AcceptFailure classify_accept_failure(int error) noexcept;

// Turns on TCP keepalive for `socket` and for the connections later accepted on it: after
// `keepalive_idle` of silence the system probes the peer every `keepalive_interval`, and the
// connection breaks when `keepalive_probes` probes in a row go unanswered (where the system lets
// the count be set). A peer that vanished without a word (its machine lost power, its cable was
// pulled) is found within minutes and its thread freed; a live peer's system answers every probe,
// so a slow client is never cut off. Returns 0 or the error of the option that could not be set.
[[nodiscard]] int keep_alive(const Socket& socket);

// --- Both sides of a connection ---

// Makes each later receive on `socket` give up after `bound` without data: it then fails with an
// error that is_time_out tells. Returns 0 or the error of the option.
[[nodiscard]] int bound_receive_waits(const Socket& socket, std::chrono::milliseconds bound);

// One receive of at most `buffer.size()` bytes, repeated only when a signal interrupted it: the
// bytes TCP has delivered by then, 0 when the peer has closed, or -1 on failure (a broken
// connection, or the socket's patience running out; see connect_to).
[[nodiscard]] std::ptrdiff_t receive_once(const Socket& socket, std::span<char> buffer);

// What receive_if_ready returns when nothing has arrived yet: a receive now would wait.
inline constexpr std::ptrdiff_t would_wait = -2;

// receive_once, but only if it need not wait: what receive_once would return, when the peer has
// sent bytes, closed or broken the connection; would_wait at once when it would have to wait for
// the peer. Lets a caller finish what it holds before a wait, and only then wait. (On Windows a
// peer's close may show as would_wait; a receive_once after it then returns 0 at once.)
[[nodiscard]] std::ptrdiff_t receive_if_ready(const Socket& socket, std::span<char> buffer);

// What receive_telling_error brought: `size` as receive_once returns it, and when that is -1, the
// error number of the failed receive.
struct ReceivedOrError {
  std::ptrdiff_t size = 0;
  int error = 0;
};

// receive_once, for a caller that tells the user why a receive failed: a broken connection, or
// (is_time_out) a server that said nothing for the socket's whole patience.
[[nodiscard]] ReceivedOrError receive_telling_error(const Socket& socket, std::span<char> buffer);

// Receives until `buffer` is full, the peer has closed, or a receive fails; returns how many bytes
// arrived (fewer than `buffer.size()` in the last two cases).
[[nodiscard]] std::size_t receive_all(const Socket& socket, std::span<char> buffer);

// Sends all of `data`, going on after short sends. A peer that has gone makes the send fail
// instead of raising SIGPIPE, which would end the whole process. Returns false on failure.
bool send_all(const Socket& socket, std::span<const char> data);

// send_all for the last bytes the connection will carry, which end_sending follows at once: the
// system may keep them back until then and send them together with the connection's end, in one
// segment instead of two. (Windows sends them at once.)
bool send_last(const Socket& socket, std::span<const char> data);

// True when the connection has broken (the peer reset it, or it failed), so that an answer sent
// now could reach no one. A peer that has only shut its sending side down (a half-close, as `nc
// -N` makes at the end of its input) has not gone: it may be waiting for its answer, and so may one
// that closed the connection in an orderly way, which looks the same from here. Neither waits nor
// reads; bytes the peer sent and the dialogue never read change nothing.
[[nodiscard]] bool peer_has_gone(const Socket& socket);

// The end of a connection, in two steps, so that the caller may do what it must between them
// (the dialogue writes its held log lines there, once the end is on its way to the peer) without
// destroying what was sent last. Closing a socket with unread input makes the system send a
// reset, which can throw away the reply still on its way to the peer; so the sending side is shut
// down first, and what the peer still sends is read and discarded until it closes, before the
// socket is closed.
//
// end_sending shuts the sending side down: the peer sees the end of what was sent, and what
// send_last kept back goes out with it. Returns false when that failed (the connection has
// broken): there is then nothing to linger for.
[[nodiscard]] bool end_sending(const Socket& socket);

// After end_sending: reads and discards what the peer still sends until it closes its side or
// `linger_bound` has passed, however much arrives. The caller then closes the socket.
void linger(const Socket& socket);

// The name the name service gives for the peer's address by reverse lookup, or "" when it has
// none. May wait for the name service.
[[nodiscard]] std::string peer_host_name(const Endpoint& peer);

// The address of `endpoint` without its port, as the log shows it: "127.0.0.1", "::1".
[[nodiscard]] std::string address_text(const Endpoint& endpoint);

// `endpoint`, an IPv4-mapped IPv6 address (::ffff:127.0.0.1) made the IPv4 address it stands for;
// any other as it is.
[[nodiscard]] Endpoint unmapped(const Endpoint& endpoint);

// --- The client side ---

// Every address of `host` (a name, a dotted IPv4 address or an IPv6 address without brackets) for
// TCP, IPv4 and IPv6 in the order the name service gives them, each with `port`; or none, with the
// name service's reason in `error`. Addresses are asked for whether or not the host has an address
// of their family configured, so that ::1 resolves on a host whose only network is its loopback.
[[nodiscard]] std::vector<Endpoint> resolve_host(const std::string& host, std::uint16_t port,
                                                 std::string& error);

// A new socket connected to `server`, from `local` when it is given (an address of the server's
// family; port 0 lets the system choose the port), else from an address and port the system
// chooses. The connect, and every later receive on it, gives up after `patience`, so a server that
// goes quiet (or a host that never answers) can't hold the client forever. The error is that of
// the step that failed.
[[nodiscard]] SocketOrError connect_to(const Endpoint& server, std::chrono::milliseconds patience,
                                       const std::optional<Endpoint>& local = std::nullopt);

// True when `error`, of connect_to or receive_telling_error, means the patience given to
// connect_to (or the bound given to bound_receive_waits) ran out: the other end did not accept, or
// said nothing, for that long.
[[nodiscard]] bool is_time_out(int error) noexcept;

}  // namespace platform
