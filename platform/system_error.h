// The system's error numbers sorted, once and here, into the few kinds the layers above act on, as
// libuv's uv_translate_sys_error does; the number itself travels beside its kind for the log.
#pragma once

#include <string>

namespace platform {

// What a failed call of the system's means to the layers above. Only the kinds that some layer
// acts on are told apart; every other failure is `other`.
enum class ErrorKind : unsigned char {
  other,
  address_in_use,         // EADDRINUSE; WSAEADDRINUSE
  access_denied,          // EACCES, EPERM; ERROR_ACCESS_DENIED, WSAEACCES
  address_not_available,  // EADDRNOTAVAIL: no address of this machine; WSAEADDRNOTAVAIL
  not_found,              // ENOENT, ENOTDIR; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
  // The two shortages that pass: of descriptors (EMFILE, ENFILE; ERROR_TOO_MANY_OPEN_FILES,
  // WSAEMFILE) and of memory (ENOMEM, ENOBUFS; ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY,
  // WSAENOBUFS). Neither is the fault of what was asked for.
  no_descriptors,
  no_memory,
};

// A failed call's error: the system's own number (errno, GetLastError() or WSAGetLastError()),
// for the log line, and its kind. Number 0 is no error.
struct SystemError {
  int number = 0;
  ErrorKind kind = ErrorKind::other;
};

// The kind of the system's error number `number` (on Windows, a GetLastError() or a Windows
// Sockets number: the two don't overlap).
[[nodiscard]] ErrorKind error_kind(int number) noexcept;

// `number` with its kind.
[[nodiscard]] inline SystemError system_error(int number) noexcept {
  return {number, error_kind(number)};
}

// The system's words for the error `number`, without a final full stop or line feed.
[[nodiscard]] std::string describe_system_error(int number);

}  // namespace platform
