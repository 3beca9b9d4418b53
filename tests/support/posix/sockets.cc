// What tests do to sockets, over the POSIX socket API.
#include "tests/support/sockets.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace test_support {

// Works on the native descriptor of a platform socket to force a reset, end sending or ask how
// much input is waiting.
void reset_connection(platform::Socket& socket) {
  // Lingering for zero seconds makes the close drop unsent data and send a reset, so the option
  // has to be set before the socket is closed.
  const linger abort_on_close{1, 0};
  ::setsockopt(static_cast<int>(socket.native()), SOL_SOCKET, SO_LINGER, &abort_on_close,
               sizeof abort_on_close);
  socket.reset();
}

void shut_down_sending(const platform::Socket& socket) {
  ::shutdown(static_cast<int>(socket.native()), SHUT_WR);
}

long unread_bytes(platform::NativeSocket socket) {
  int pending = 0;
  if (::ioctl(static_cast<int>(socket), FIONREAD, &pending) != 0) return -1;
  return pending;
}

}  // namespace test_support
