// systemd's notification protocol, sent by the server itself: one datagram to the AF_UNIX socket
// NOTIFY_SOCKET names (sd_notify(3)). The protocol is small, documented and stable, and libsystemd
// would be a new library dependency for one datagram, which the Windows build could not have.
#include "platform/service_notify.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// A socket address of the AF_UNIX family, and how many of its bytes name the socket.
struct NotifyAddress {
  sockaddr_un address{};
  socklen_t length = 0;  // 0: no usable address
};

// `text` as an address: a path (which starts with "/"), or "@NAME", whose "@" becomes the
// leading zero byte of an abstract name; the length counts the name's bytes exactly, since every
// byte of an abstract name is part of it, a closing zero too.
NotifyAddress parse_address(std::string_view text) noexcept {
  NotifyAddress parsed;
  const bool path = text.starts_with('/');
  if (!path && !text.starts_with('@')) return parsed;
  // A path also needs room for its closing zero; an abstract name doesn't have one.
  if (text.size() + (path ? 1 : 0) > sizeof parsed.address.sun_path) return parsed;
  if (path && text.find('\0') != std::string_view::npos) return parsed;
  parsed.address.sun_family = AF_UNIX;
  std::memcpy(parsed.address.sun_path, text.data(), text.size());
  if (!path) parsed.address.sun_path[0] = '\0';
  parsed.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size());
  return parsed;
}

// Sends `state` to `to` as one datagram. Returns 0, or the system's error number.
int send_to(const NotifyAddress& to, std::string_view state) noexcept {
  if (to.length == 0) return EINVAL;
  // SOCK_CLOEXEC: a program started meanwhile doesn't inherit it. A socket of its own each time, as
  // sd_notify makes: notifications are few, and none then waits for another's socket.
  const int notify_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (notify_socket < 0) return errno;
  // MSG_DONTWAIT: a manager that reads slowly never holds the server up; MSG_NOSIGNAL: nor can
  // the socket's end raise SIGPIPE.
  const ssize_t sent =
      ::sendto(notify_socket, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to.address), to.length);
  const int error = sent < 0 ? errno : 0;
  ::close(notify_socket);
  return error;
}

// NOTIFY_SOCKET's address, read at the first call (C++ makes that one thread's, the others wait).
const NotifyAddress& service_manager_address() noexcept {
  static const NotifyAddress address = [] {
    const char* named = ::getenv("NOTIFY_SOCKET");
    return named == nullptr ? NotifyAddress{} : parse_address(named);
  }();
  return address;
}

}  // namespace

bool service_manager_listens() noexcept { return service_manager_address().length != 0; }

void notify_service_manager(std::string_view state) noexcept {
  if (service_manager_listens()) static_cast<void>(send_to(service_manager_address(), state));
}

int send_service_notification(std::string_view address, std::string_view state) noexcept {
  return send_to(parse_address(address), state);
}

std::uint64_t monotonic_microseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

}  // namespace platform
