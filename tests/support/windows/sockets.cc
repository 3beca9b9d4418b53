// What tests do to sockets, over Windows Sockets.
#include "tests/support/sockets.h"

#include <winsock2.h>

namespace test_support {

// Passes a platform socket's native handle to Winsock to force a reset, end sending or ask how
// much input is waiting.
void reset_connection(platform::Socket& socket) {
  // Lingering on with zero seconds turns the close into a reset, so this comes before the socket
  // is closed.
  const linger abort_on_close{1, 0};
  ::setsockopt(static_cast<SOCKET>(socket.native()), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
  socket.reset();
}

void shut_down_sending(const platform::Socket& socket) {
  ::shutdown(static_cast<SOCKET>(socket.native()), SD_SEND);
}

long unread_bytes(platform::NativeSocket socket) {
  // ioctlsocket writes its answer through a pointer to u_long.
  u_long pending = 0;
  if (::ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &pending) != 0) return -1;
  return static_cast<long>(pending);
}

}  // namespace test_support
