// The end-to-end tests' main: the process first moves into a network of its own (each test runs as
// a process of its own under ctest), so that the server it starts on port 666 of loopback meets no
// other program there and needs no privilege; then it starts the socket layer and runs the tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/socket.h"
#include "tests/support/private_network.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests, as test discovery does, starts no server.
  if (!GTEST_FLAG_GET(list_tests)) test_support::enter_private_network();
  if (const int error = platform::start_sockets(); error != 0) {
    std::fprintf(stderr, "the socket layer did not start: %d\n", error);
    return 1;
  }
  return RUN_ALL_TESTS();
}
