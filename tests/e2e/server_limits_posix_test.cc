// The real symbol-server under the limits a POSIX system can set on a process: few descriptors,
// no room for another thread.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/threads.h"

namespace {

using test_support::Client;
using test_support::filename_prompt;
using test_support::new_connect_line;
using test_support::symbol_prompt;
using test_support::SymbolServer;

TEST_F(SymbolServer, OutOfDescriptorsItWaitsAndAnswersAgainOnceClientsLeave) {
  constexpr rlim_t descriptors = 12;
  ASSERT_NO_FATAL_FAILURE(
      restart_server("cramped.log", {.limits = {{RLIMIT_NOFILE, descriptors}}}));
  {
    std::vector<std::unique_ptr<Client>> idle;  // more silent clients than the server has room for
    for (rlim_t i = 0; i < 2 * descriptors; ++i) {
      idle.push_back(std::make_unique<Client>());
      ASSERT_TRUE(idle.back()->connected());
    }
    // Descriptors 0 to 2, the listening socket and the accept loop's wake leave the rest for
    // clients.
    ASSERT_TRUE(server_->wait_for_console(std::to_string(descriptors - 5) + " user on-line\n"))
        << server_->console();
  }
  // Every idle client is served in turn once it has gone, as descriptors come free. Each
  // connection's descriptor is given back just after its "-disconnect" line, so the answer is
  // awaited, bounded, rather than asked for once at the moment the last line appears.
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", 2 * descriptors))
      << server_->console();
  EXPECT_TRUE(test_support::eventually([&] { return ask("a.txt", 'e') == "Answer:3"; },
                                       std::chrono::milliseconds(50)));
  EXPECT_TRUE(server_->running());
}

// A question asked while every descriptor is taken is not told that its file can't be opened
// when another connection's end frees descriptors within the wait: it gets its true answer. Only
// a shortage that outlasts the wait gets the can't-open reply, and a line that says why.
TEST_F(SymbolServer, AQuestionMeetingAShortageOfDescriptorsWaitsForOneToComeFree) {
  constexpr rlim_t descriptors = 12;
  ASSERT_NO_FATAL_FAILURE(restart_server("short.log", {.limits = {{RLIMIT_NOFILE, descriptors}}}));
  // Descriptors 0 to 2, the listening socket and the accept loop's wake leave seven for
  // connections: six silent ones and the one that asks, which leaves none for the file.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<Client>());
    ASSERT_TRUE(silent.back()->connected());
  }
  ASSERT_TRUE(server_->wait_for_console("6 user on-line\n")) << server_->console();
  {
    Client asking;
    asking.send("05a.txt01e");
    EXPECT_TRUE(asking.receive_until_close().ends_with("(Server)Can't open a.txt!\n"));
    EXPECT_TRUE(server_->wait_for_console(
        "(Server): file:a.txt, no descriptor free\nServer:(Server)Can't open a.txt!\n"))
        << server_->console();
  }
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", 1)) << server_->console();
  Client asking;
  asking.send("05a.txt01e");
  ASSERT_TRUE(server_->wait_for_occurrences("Get char:e\n", 2)) << server_->console();
  // Two silent clients leave while the count waits: their descriptors are the name's and the
  // file's.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  silent.resize(4);
  EXPECT_TRUE(asking.receive_until_close().ends_with("Answer:3\n")) << server_->console();
  EXPECT_EQ(test_support::occurrences(server_->console(), "no descriptor free"), 1u);
}

// Sanitizer runtimes reserve far more address space than the limit below allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool built_with_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool built_with_sanitizer = true;
#else
constexpr bool built_with_sanitizer = false;
#endif
#else
constexpr bool built_with_sanitizer = false;
#endif

// No thread can be started for a client: the thread that accepts serves each connection itself,
// as a client's own thread would, and says once why clients are served one at a time.
TEST_F(SymbolServer, ConnectionWithoutAThreadIsServedByTheAcceptingThread) {
  if (built_with_sanitizer) GTEST_SKIP() << "an address-space limit can't hold a sanitizer";
  // Every thread's stack would need 4 GiB of address space, which the process may not have; the
  // main thread runs as usual.
  ASSERT_NO_FATAL_FAILURE(restart_server(
      "starved.log", {.limits = {{RLIMIT_STACK, rlim_t{4} << 30}, {RLIMIT_AS, rlim_t{1} << 30}}}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(ask("a.txt", 'e'), "Answer:3");
  }
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", 2)) << server_->console();
  const std::string console = server_->console();
  // With the peer's host name looked up, as on a thread of its own.
  EXPECT_EQ(test_support::occurrences(console, new_connect_line()), 2u) << console;
  // pthread_create's error for a stack it can't map, said once for both.
  EXPECT_EQ(test_support::occurrences(console, "Error thread " + std::to_string(EAGAIN) + "\n"), 1u)
      << console;
  EXPECT_LT(console.find("Error thread "), console.find(new_connect_line())) << console;
  EXPECT_TRUE(server_->running());
}

// A per-address limit holds N connections from one address; the next is closed before its first
// prompt, without a name lookup and without counting as a user on line, while another address is
// served, and the first address is served again once its clients have gone.
TEST_F(SymbolServer, PerAddressLimitClosesTheConnectionOverItAndNoOther) {
  ASSERT_NO_FATAL_FAILURE(restart_server("limited.log", {.args = {"--per-address-limit", "2"}}));
  ASSERT_TRUE(server_->wait_for_console(
      "Listen...\nListening on 0.0.0.0:666, at most 2 connections per address\n"))
      << server_->console();
  {
    Client first, second;
    ASSERT_EQ(first.receive(symbol_prompt.size() + 6).substr(0, 5), "Enter");
    ASSERT_EQ(second.receive(symbol_prompt.size() + 6).substr(0, 5), "Enter");
    Client over_the_limit;
    EXPECT_EQ(over_the_limit.receive_until_close(), "");
    EXPECT_TRUE(server_->wait_for_console(
        "Refused [127.0.0.1]: 2 connections at once from this address already\n"))
        << server_->console();

    Client elsewhere(test_support::loopback_address + 1);  // 127.0.0.2
    elsewhere.send("05a.txt01e");
    EXPECT_TRUE(elsewhere.receive_until_close().ends_with("Answer:3\n"));
    EXPECT_TRUE(server_->wait_for_console("3 user on-line\n")) << server_->console();
    EXPECT_EQ(test_support::occurrences(server_->console(), "new connect!\n"), 3u);
  }
  ASSERT_TRUE(server_->wait_for_occurrences("-disconnect\n", 3)) << server_->console();
  // A connection's place under the limit is given back just after its socket has closed.
  EXPECT_TRUE(test_support::eventually([&] { return ask("a.txt", 'e') == "Answer:3"; },
                                       std::chrono::milliseconds(50)));
}

}  // namespace
