// The socket layer on what only Windows has: handles that programs the server starts never
// inherit. (What the accept loop does with each of Windows' accept errors is in
// tests/server/listener_windows_test.cc.)
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "tests/support/sockets.h"

namespace {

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
