// Inside the Windows platform layer: the system headers of the socket API, for the socket code that
// every system shares (platform/socket_address.h picks this file or POSIX's by the build).
#pragma once

// winsock2.h comes before the headers that build on it.
#include <winsock2.h>

#include <ws2tcpip.h>
