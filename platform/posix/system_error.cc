// errno values sorted into the kinds the layers above act on.
#include "platform/system_error.h"

#include <errno.h>

#include <cstring>
#include <string>

namespace platform {

ErrorKind error_kind(int number) noexcept {
  switch (number) {
    case EADDRINUSE:
      return ErrorKind::address_in_use;
    case EACCES:
    case EPERM:  // what a sandbox or a security module says for a refused bind or open
      return ErrorKind::access_denied;
    case EADDRNOTAVAIL:
      return ErrorKind::address_not_available;
    case ENOENT:
    case ENOTDIR:  // a part of the path that is no folder: nothing of that name there either
      return ErrorKind::not_found;
    case EMFILE:
    case ENFILE:
      return ErrorKind::no_descriptors;
    case ENOMEM:
    case ENOBUFS:
      return ErrorKind::no_memory;
    default:
      return ErrorKind::other;
  }
}

std::string describe_system_error(int number) { return std::strerror(number); }

}  // namespace platform
