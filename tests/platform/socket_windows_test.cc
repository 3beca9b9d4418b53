// The socket layer on what only Windows has: the sorting of accept's errors, which a test on
// loopback can bring about only in part (wine reports a connection reset before its accept
// otherwise than Windows does).
#include <winsock2.h>

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

using platform::AcceptFailure;

TEST(ClassifyAcceptFailure, OnlyAnUnusableListenerEndsTheLoop) {
  struct Case {
    const char* name;
    int error;
    AcceptFailure failure;
  };
  const Case cases[] = {
      {"reset before its accept, on Windows", WSAECONNRESET, AcceptFailure::of_one_connection},
      {"reset before its accept, under wine", WSAENOTCONN, AcceptFailure::of_one_connection},
      {"aborted", WSAECONNABORTED, AcceptFailure::of_one_connection},
      {"net reset", WSAENETRESET, AcceptFailure::of_one_connection},
      {"an error no one expects", 12345, AcceptFailure::of_one_connection},
      {"no buffers", WSAENOBUFS, AcceptFailure::shortage},
      {"no descriptors", WSAEMFILE, AcceptFailure::shortage},
      {"network subsystem down", WSAENETDOWN, AcceptFailure::shortage},
      {"sockets layer not started", WSANOTINITIALISED, AcceptFailure::of_listener},
      {"not a socket", WSAENOTSOCK, AcceptFailure::of_listener},
      {"not listening", WSAEINVAL, AcceptFailure::of_listener},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::classify_accept_failure(c.error), c.failure);
  }
}

}  // namespace
