// The tests' main: starts the socket layer, as each of the programs does first, then runs the
// tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/socket.h"
#include "tests/support/threads.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const int error = platform::start_sockets(); error != 0) {
    std::fprintf(stderr, "the socket layer did not start: %d\n", error);
    return 1;
  }
  test_support::count_threads_before_tests();
  return RUN_ALL_TESTS();
}
