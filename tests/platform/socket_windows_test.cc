// The socket layer on what only Windows has: the sorting of accept's errors, which a test on
// loopback can bring about only in part (wine reports a connection reset before its accept
// otherwise than Windows does), and handles that programs the server starts never inherit.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/support/sockets.h"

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
      {"interrupted", WSAEINTR, AcceptFailure::of_one_connection},
      {"refused by a provider or a policy", WSAEACCES, AcceptFailure::refused},
      {"an error no one expects", 12345, AcceptFailure::refused},
      {"network subsystem down", WSAENETDOWN, AcceptFailure::refused},
      {"no buffers", WSAENOBUFS, AcceptFailure::shortage},
      {"no descriptors", WSAEMFILE, AcceptFailure::shortage},
      {"sockets layer not started", WSANOTINITIALISED, AcceptFailure::of_listener},
      {"not a socket", WSAENOTSOCK, AcceptFailure::of_listener},
      {"not listening", WSAEINVAL, AcceptFailure::of_listener},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::classify_accept_failure(c.error), c.failure);
  }
}

// A program started while a socket is open would otherwise keep a client's connection open after
// the server has closed it.
TEST(Sockets, NoneIsInheritedByProgramsThisOneStarts) {
  const platform::Socket listening = platform::create_listening_socket().socket;
  const test_support::LoopbackPair pair = test_support::connect_loopback_pair();
  const struct {
    const char* name;
    const platform::Socket& socket;
  } cases[] = {{"listening", listening}, {"connected", pair.peer}, {"accepted", pair.server_end}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.socket);
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(c.socket.native()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
}

}  // namespace
