// The accept loop in the test's own process, with memory running out on the accepting thread, and
// with no thread to be started for a client.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/dialogue.h"
#include "platform/served_folder.h"
#include "platform/socket.h"
#include "protocol/wire.h"
#include "server/accept_loop.h"
#include "server/live_connections.h"
#include "server/online_users.h"
#include "server/startup.h"
#include "tests/support/console_capture.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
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

// Set while every `new (std::nothrow)` fails, on every thread. Starting a thread takes the memory
// for its work that way, so no thread can be started; nothing else a dialogue needs is taken that
// way (a thread's held log lines are written at once without their room).
std::atomic<bool> threads_cant_start{false};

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
  if (allocations_fail || threads_cant_start.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
#endif

namespace {

// Waits until no client thread is left: ctest runs each test in a process of its own, without
// them; in a run of every test in one process, those of the tests before expire within
// client_thread_idle_time.
::testing::AssertionResult no_client_threads() {
  if (test_support::eventually(
          [] { return test_support::threads_in_process() == test_support::threads_before_tests(); },
          std::chrono::milliseconds(50))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << test_support::threads_in_process() << " threads, "
         << test_support::threads_before_tests() << " before the tests";
}

// A client connected to the loop at `server`.
platform::Socket connected(const platform::Endpoint& server) {
  return platform::connect_to(server, std::chrono::seconds(5)).socket;
}

// A client that connects to the loop at `server` and waits for its first prompt: from then on its
// connection is being served, by the thread that took it.
platform::Socket connected_and_served(const platform::Endpoint& server) {
  platform::Socket connection = connected(server);
  std::string prompt(protocol::filename_prompt.size(), '\0');
  prompt.resize(platform::receive_all(connection, prompt));
  EXPECT_EQ(prompt, protocol::filename_prompt);
  return connection;
}

// The rest of the dialogue of such a client, which asks for the e of a.txt, and then closes: the
// reply line.
std::string rest_of_dialogue(platform::Socket connection) {
  EXPECT_TRUE(platform::send_all(connection, std::string_view("05a.txt01e")));
  std::string received;
  char chunk[256];
  while (received.size() <= protocol::symbol_prompt.size() || !received.ends_with('\n')) {
    const std::ptrdiff_t size = platform::receive_once(connection, chunk);
    if (size <= 0) break;
    received.append(chunk, static_cast<std::size_t>(size));
  }
  if (!received.starts_with(protocol::symbol_prompt)) return "<no symbol prompt: " + received + ">";
  return received.substr(protocol::symbol_prompt.size());
}

// The whole dialogue of a client connected to the loop, which asks for the e of a.txt, and then
// closes: the reply line, without its line feed.
std::string ask(platform::Socket connection) {
  return client::ask(connection, {"a.txt", 'e'}, client::Pace::wait_for_prompts).line;
}

std::size_t occurrences(std::string_view text, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string_view::npos;
       at = text.find(line, at + 1)) {
    ++count;
  }
  return count;
}

// Memory running out on the thread that runs the accept loop (made before, as the server makes it
// before it listens), while no client thread is idle: neither the first turn at accepting nor any
// connection can go to a thread (starting a thread for its work takes memory). The server must not
// end: that thread accepts itself, says once that no thread could be started, serves each
// connection as far as memory lets it (closed, with its place on line given up), and goes on to
// the next, until it is stopped.
TEST(AcceptLoop, GoesOnWhenMemoryRunsShortForAConnection) {
  if (BUILT_WITH_SANITIZER) GTEST_SKIP() << "a sanitizer's operator new can't be replaced";
  ASSERT_TRUE(no_client_threads());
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
  EXPECT_EQ(occurrences(console.text(), "Error thread " + std::to_string(ENOMEM) + "\n"), 1u)
      << console.text();
}

// No thread can be started for a client, and none is idle: the thread that holds the turn at
// accepting serves each connection itself, name lookup and dialogue, then accepts the next, and
// says once why ("Error thread N"), and again only after a thread has been had since. A stop that
// comes while it serves is carried out once that connection has ended: what waits is still served,
// and the loop ends. The holder is a client thread when `first_turn_to_a_client_thread`, else the
// loop's own thread, which no client thread could take the first turn from.
//
// One test for each holder, each in a process of its own: each must start without an idle client
// thread, which can't be told by counting threads once a name has been looked up under wine (its
// sockets keep a thread of their own from then on).
void serve_while_no_thread_can_be_started(bool first_turn_to_a_client_thread) {
  ASSERT_TRUE(no_client_threads());
  const test_support::TempDir dir;
  dir.write("a.txt", "tree tent rr\n");  // three e
  platform::OpenedServedFolder opened = platform::open_served_folder(dir.path().c_str());
  ASSERT_TRUE(opened.folder);
  platform::Socket listening = platform::create_listening_socket().socket;
  ASSERT_TRUE(listening);
  ASSERT_EQ(platform::bind_to(listening, test_support::ipv4_loopback(0)), 0);
  ASSERT_EQ(platform::start_listening(listening, server::listen_backlog), 0);
  const std::optional<platform::Endpoint> at = platform::bound_endpoint(listening);
  ASSERT_TRUE(at);
  std::vector<platform::Socket> listening_sockets;
  listening_sockets.push_back(std::move(listening));
  const std::shared_ptr<server::AcceptLoop> loop = server::make_accept_loop(
      {.served_folder = std::make_shared<const platform::ServedFolder>(std::move(*opened.folder))});
  ASSERT_TRUE(loop);
  const std::string answer = "Answer:3\n";

  test_support::ConsoleCapture console;
  server::online_users = 0;
  threads_cant_start = !first_turn_to_a_client_thread;
  int result = -1;
  std::thread accepting(
      [&] { result = server::serve_until_stopped(*loop, std::move(listening_sockets)); });
  // A client held on a thread of its own: the turn has gone on to another, and none is idle.
  platform::Socket held_first;
  if (first_turn_to_a_client_thread) {
    held_first = connected_and_served(*at);
    threads_cant_start = true;
  }
  EXPECT_EQ(ask(connected(*at)), "Answer:3");
  EXPECT_EQ(ask(connected(*at)), "Answer:3");
  // A thread can be had again, for one client, which keeps it while none can be started again:
  // the holder serves the next itself, and says so again.
  threads_cant_start = false;
  platform::Socket on_a_thread = connected_and_served(*at);
  threads_cant_start = true;
  platform::Socket by_the_holder = connected_and_served(*at);
  EXPECT_EQ(rest_of_dialogue(std::move(on_a_thread)), answer);
  if (held_first) {
    EXPECT_EQ(rest_of_dialogue(std::move(held_first)), answer);
  }
  // A stop while the holder serves; a client that connects meanwhile waits in the queue.
  server::stop_accepting();
  platform::Socket waiting = connected(*at);
  EXPECT_EQ(rest_of_dialogue(std::move(by_the_holder)), answer);
  EXPECT_EQ(ask(std::move(waiting)), "Answer:3");
  accepting.join();
  threads_cant_start = false;
  // The last lines of a connection are written before it ends.
  EXPECT_TRUE(test_support::eventually([] { return server::live_connections.load() == 0; },
                                       std::chrono::milliseconds(10)));

  EXPECT_EQ(result, 0);
  EXPECT_EQ(server::online_users, 0);
  const std::size_t clients = first_turn_to_a_client_thread ? 6 : 5;
  const std::string text = console.text();
  EXPECT_EQ(occurrences(text, "Error thread " + std::to_string(ENOMEM) + "\n"), 2u) << text;
  EXPECT_EQ(occurrences(text, "Error thread "), 2u) << text;
  // Each with its peer's host name looked up, as on a thread of its own.
  const std::string new_connect =
      "+" + platform::peer_host_name(*at) + " [127.0.0.1] new connect!\n";
  EXPECT_EQ(occurrences(text, new_connect), clients) << text;
  EXPECT_EQ(occurrences(text, "Server:" + answer), clients) << text;
}

TEST(AcceptLoop, LoopThreadServesTheConnectionItselfWhenNoThreadCanBeStarted) {
  if (BUILT_WITH_SANITIZER) GTEST_SKIP() << "a sanitizer's operator new can't be replaced";
  serve_while_no_thread_can_be_started(false);
}

TEST(AcceptLoop, ClientThreadServesTheConnectionItselfWhenNoThreadCanBeStarted) {
  if (BUILT_WITH_SANITIZER) GTEST_SKIP() << "a sanitizer's operator new can't be replaced";
  serve_while_no_thread_can_be_started(true);
}

}  // namespace
