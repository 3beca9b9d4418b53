// ManagerSocket: a datagram socket bound where NOTIFY_SOCKET points, as a service manager holds
// one, and the notifications it receives (POSIX systems only).
#pragma once

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

class ManagerSocket {
 public:
  // Binds to `address`, a path or "@NAME" for an abstract name.
  explicit ManagerSocket(std::string_view address) {
    sockaddr_un bound{};
    bound.sun_family = AF_UNIX;
    std::memcpy(bound.sun_path, address.data(), address.size());
    if (address.starts_with('@')) bound.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                               (address.starts_with('@') ? 0 : 1));
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&bound), length) != 0) {
      ADD_FAILURE() << "can't bind " << address << ": " << std::strerror(errno);
    }
  }
  ~ManagerSocket() { ::close(socket_); }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  // The next datagram that has arrived, whole; nothing when none has.
  std::optional<std::string> received() {
    char datagram[4096];
    const ssize_t size = ::recv(socket_, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0) return std::nullopt;
    return std::string(datagram, std::min(static_cast<size_t>(size), sizeof datagram));
  }

  // Waits up to twenty seconds for a datagram that starts with `start`, dropping those before it;
  // the datagram, or nothing.
  std::optional<std::string> wait_for(std::string_view start) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      while (std::optional<std::string> datagram = received()) {
        if (datagram->starts_with(start)) return datagram;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  int socket_ = -1;
};

}  // namespace test_support
