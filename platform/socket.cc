// The parts of the socket layer that are the same on every system.
#include "platform/socket.h"

#include <cstdio>

namespace platform {

std::string dotted_address(std::uint32_t address) {
  char text[sizeof "255.255.255.255"];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

}  // namespace platform
