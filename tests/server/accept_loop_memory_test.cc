// The accept loop in the test's own process, with memory running out on the accepting thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/accept_loop.h"
#include "server/online_users.h"
#include "server/startup.h"
#include "tests/support/console_capture.h"
#include "tests/support/sockets.h"
#include "tests/support/threads.h"

// Sanitizer runtimes bring their own operator new, which the one below would half replace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BUILT_WITH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BUILT_WITH_SANITIZER 1
#endif
#endif
#ifndef BUILT_WITH_SANITIZER
#define BUILT_WITH_SANITIZER 0
#endif

namespace {

// Set on a thread whose every allocation with a plain `new` fails, as when memory has run out.
thread_local bool allocations_fail = false;

}  // namespace

#if !BUILT_WITH_SANITIZER
// The allocation that throws, failing on a thread that has set allocations_fail. The C++ library's
// operator delete hands the memory back with free().
void* operator new(std::size_t size) {
  if (allocations_fail) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// `new (std::nothrow)` fails on such a thread too: starting a thread takes memory for its work that
// way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocations_fail) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
#endif

namespace {

// Memory running out on the thread that runs the accept loop (made before, as the server makes it
// before it listens), while no client thread is idle: neither the first turn at accepting nor any
// connection can go to a thread (starting a thread for its work takes memory). The server must not
// end: that thread accepts itself, and each connection is logged, without a name lookup, and
// closed, and the loop goes on to the next, until it is stopped.
TEST(AcceptLoop, GoesOnWhenMemoryRunsShortForAConnection) {
  if (BUILT_WITH_SANITIZER) GTEST_SKIP() << "a sanitizer's operator new can't be replaced";
  // ctest runs each test in a process of its own, without client threads; in a run of every test
  // in one process, those of the tests before expire within client_thread_idle_time.
  ASSERT_TRUE(test_support::eventually(
      [] { return test_support::threads_in_process() == test_support::threads_before_tests(); },
      std::chrono::milliseconds(50)))
      << test_support::threads_in_process() << " threads, " << test_support::threads_before_tests()
      << " before the tests";
  platform::Socket listening = platform::create_listening_socket().socket;
  ASSERT_TRUE(listening);
  ASSERT_EQ(platform::bind_to(listening, test_support::ipv4_loopback(0)), 0);
  ASSERT_EQ(platform::start_listening(listening, server::listen_backlog), 0);
  const std::optional<platform::Endpoint> listening_at = platform::bound_endpoint(listening);
  ASSERT_TRUE(listening_at);
  // Made before memory runs short: the loop is handed them.
  std::vector<platform::Socket> listening_sockets;
  listening_sockets.push_back(std::move(listening));
  const std::shared_ptr<server::AcceptLoop> loop = server::make_accept_loop();
  ASSERT_TRUE(loop);

  test_support::ConsoleCapture console;
  server::online_users = 0;
  bool threw = false;
  int result = -1;
  std::thread accepting([&] {
    allocations_fail = true;
    try {
      result = server::serve_until_stopped(*loop, std::move(listening_sockets));
    } catch (...) {
      threw = true;
    }
    allocations_fail = false;
  });
  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE("client " + std::to_string(client));
    const platform::Socket connection =
        platform::connect_to(*listening_at, std::chrono::seconds(5)).socket;
    EXPECT_TRUE(connection);
    char byte;
    EXPECT_EQ(platform::receive_once(connection, std::span(&byte, 1)), 0)
        << "the connection was not closed at once";
  }
  server::stop_accepting();
  accepting.join();

  EXPECT_FALSE(threw);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(server::online_users, 0);
  const std::string each =
      "+ [127.0.0.1] new connect!\n1 user on-line\n-disconnect\nNo User on line\n";
  EXPECT_TRUE(console.text().starts_with(each + each)) << console.text();
}

}  // namespace
