// Inside the POSIX platform layer: the system headers of the socket API, for the socket code that
// every system shares (platform/socket_address.h picks this file or Windows' by the build).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
