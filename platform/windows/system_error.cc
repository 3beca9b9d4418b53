// GetLastError() and Windows Sockets error numbers sorted into the kinds the layers above act on.
#include "platform/system_error.h"

// winsock2.h comes before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <string>

namespace platform {

ErrorKind error_kind(int number) noexcept {
  switch (number) {
    case WSAEADDRINUSE:
      return ErrorKind::address_in_use;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:  // also what wine says for a port another socket holds
      return ErrorKind::access_denied;
    case WSAEADDRNOTAVAIL:
      return ErrorKind::address_not_available;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return ErrorKind::no_descriptors;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case WSAENOBUFS:
      return ErrorKind::no_memory;
    default:
      return ErrorKind::other;
  }
}

std::string describe_system_error(int number) {
  char text[512];
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(number), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(number);
  return std::string(text, length);
}

}  // namespace platform
