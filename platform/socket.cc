// The parts of the socket layer that are the same on every system.
#include "platform/socket.h"

#include <cstdio>

namespace platform {

std::size_t receive_all(const Socket& socket, std::span<char> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::ptrdiff_t more = receive_once(socket, buffer.subspan(got));
    if (more <= 0) break;
    got += static_cast<std::size_t>(more);
  }
  return got;
}

std::string dotted_address(std::uint32_t address) {
  char text[sizeof "255.255.255.255"];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

}  // namespace platform
