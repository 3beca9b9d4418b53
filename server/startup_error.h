// What a failed start-up step of the server means to the person who started it, in the system's
// own terms (errno values on POSIX systems, Windows Sockets errors on Windows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// One line, without its line feed, for standard error after the console's "Error STEP N": what
// the failure of `step` ("open /dev/null", "WSAStartup", "socket", "bind" or "listen") with the
// system's error number `error` means for a server listening on `port` of `address` ("every IPv4
// address", "127.0.0.1", "[::1]"), and what to do about it, such as "another program already holds
// port 666 ...". The console line itself stays as it is.
// When `service_running` (the service of this program runs), a port that is taken is said to be
// most likely its.
std::string explain_startup_error(std::string_view step, int error, std::uint16_t port,
                                  std::string_view address = "every IPv4 address",
                                  bool service_running = false);

}  // namespace server
