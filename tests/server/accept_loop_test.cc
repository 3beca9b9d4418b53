// The accept loop on a socket that can't accept (it ends, and says why), on an accept the system
// keeps refusing, and with a stop asked for from another thread, as a service gets one, which
// ends it without a word.
#include "server/accept_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/live_connections.h"
#include "server/startup.h"
#include "tests/server/accept_loop_runner.h"
#include "tests/support/console_capture.h"
#include "tests/support/sockets.h"
#include "tests/support/system.h"
#include "tests/support/threads.h"

namespace {

// A socket that was never put into listening state fails every accept, as a listening socket that
// the system has taken away does: the loop must end there, not wait or spin, and log the error in
// the form of the start-up errors.
TEST(AcceptLoop, EndsWithAnErrorLineWhenTheListeningSocketCantAccept) {
  platform::Socket not_listening = platform::create_listening_socket().socket;
  ASSERT_TRUE(not_listening);
  const int error = platform::accept_connection(not_listening).error;
  ASSERT_NE(error, 0);
  ASSERT_EQ(platform::classify_accept_failure(error), platform::AcceptFailure::of_listener);

  test_support::ConsoleCapture console;
  test_support::run_accept_loop(std::move(not_listening));
  EXPECT_EQ(console.written(),
            test_support::with_native_line_ends("Error accept " + std::to_string(error) + "\n"));
}

// An accept that the system keeps refusing without taking a connection (a seccomp filter or a
// security module gives EPERM or EACCES), or that fails with an error the loop does not know, must
// neither end the loop nor make it spin: it pauses, longer while the refusals go on, and logs the
// error once for the whole run. The stand-in refuses for a moment, then fails as a listening
// socket that can't accept does, which ends the loop. The test shortens the loop's pauses tenfold.
TEST(AcceptLoop, PausesAndLogsOnceWhileAcceptIsRefusedWithoutAConnection) {
  const int listener_error = platform::accept_connection(platform::Socket()).error;
  ASSERT_EQ(platform::classify_accept_failure(listener_error),
            platform::AcceptFailure::of_listener);
  struct Case {
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"EPERM", EPERM},
      {"EACCES", EACCES},
      {"an error no one expects", 12345},
  };
  constexpr auto refusing_for = std::chrono::milliseconds(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(platform::classify_accept_failure(c.error), platform::AcceptFailure::refused);
    int tries = 0;
    const auto refused_until = std::chrono::steady_clock::now() + refusing_for;
    const auto refusing_accept = [&](const platform::Socket&) {
      platform::AcceptedConnection refused;
      refused.error = listener_error;
      if (std::chrono::steady_clock::now() < refused_until) {
        ++tries;
        refused.error = c.error;
      }
      return refused;
    };
    test_support::ConsoleCapture console;
    const std::chrono::nanoseconds cpu_before = platform::thread_cpu_time();
    test_support::run_accept_loop(
        platform::Socket(), {.accept = refusing_accept,
                             .first_refused_pause = server::first_refused_accept_pause / 10,
                             .longest_refused_pause = server::longest_refused_accept_pause / 10});
    const std::chrono::nanoseconds cpu_used = platform::thread_cpu_time() - cpu_before;
    // Pauses of 10, 20, 40, 80 and 100 ms, then 100 ms each, fit in 400 ms: seven tries. A loop
    // that retries at once makes millions.
    EXPECT_LE(tries, 10);
    EXPECT_EQ(console.written(), test_support::with_native_line_ends(
                                     "Error accept " + std::to_string(c.error) + "\nError accept " +
                                     std::to_string(listener_error) + "\n"));
    std::fprintf(stderr, "%s: %d tries, %lld ms of CPU in %lld ms\n", c.name, tries,
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(cpu_used).count()),
                 static_cast<long long>(refusing_for.count()));
  }
}

// A listening socket on a port of the loopback address that the system chose.
platform::Socket listening_on_loopback(std::uint16_t& port) {
  platform::SocketOrError listening = platform::create_listening_socket();
  EXPECT_EQ(platform::bind_to(listening.socket, test_support::ipv4_loopback(0)), 0);
  EXPECT_EQ(platform::start_listening(listening.socket, server::listen_backlog), 0);
  port = platform::bound_endpoint(listening.socket).value_or(platform::Endpoint{}).port;
  return std::move(listening.socket);
}

bool port_is_open(std::uint16_t port) {
  return static_cast<bool>(
      platform::connect_to(test_support::ipv4_loopback(port), std::chrono::seconds(5)).socket);
}

// On one listening socket or several, a stop closes every port and ends the loops without a word.
TEST(StopAccepting, ClosesEveryPortAndEndsTheLoopsWithoutAnErrorLine) {
  for (const size_t sockets : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(sockets) + " listening sockets");
    std::vector<std::uint16_t> ports(sockets);
    std::vector<platform::Socket> listening;
    for (std::uint16_t& port : ports) {
      listening.push_back(listening_on_loopback(port));
      ASSERT_NE(port, 0);
    }
    test_support::ConsoleCapture console;
    int result = -1;
    std::thread accepting([&] { result = test_support::run_accept_loop(std::move(listening)); });
    // Most likely waiting in its accepts by now; a stop that comes before must end them all the
    // same.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server::stop_accepting();
    accepting.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console.text(), "");
    for (const std::uint16_t port : ports) EXPECT_FALSE(port_is_open(port)) << port;
  }
}

// Whether a client connecting to `port` is served: its first prompt arrives.
bool answers(std::uint16_t port) {
  const platform::Socket client =
      platform::connect_to(test_support::ipv4_loopback(port), std::chrono::seconds(5)).socket;
  char byte = 0;
  return client && platform::receive_once(client, std::span(&byte, 1)) == 1;
}

// A running loop takes a new socket on and gives one up, which closes, while the one it keeps goes
// on serving with no restart.
TEST(ChangeListeningSockets, TakesANewSocketOnAndClosesOneGivenUp) {
  std::uint16_t kept_port = 0, removed_port = 0, added_port = 0;
  std::vector<platform::Socket> listening;
  listening.push_back(listening_on_loopback(kept_port));
  listening.push_back(listening_on_loopback(removed_port));
  platform::Socket added = listening_on_loopback(added_port);
  const std::shared_ptr<server::AcceptLoop> loop = server::make_accept_loop();
  ASSERT_TRUE(loop);
  test_support::ConsoleCapture console;
  int result = -1;
  std::thread accepting([&] { result = server::serve_until_stopped(*loop, std::move(listening)); });
  EXPECT_TRUE(answers(removed_port));
  std::vector<platform::Socket> added_sockets;
  added_sockets.push_back(std::move(added));
  EXPECT_EQ(server::change_listening_sockets(*loop, std::move(added_sockets),
                                             {test_support::ipv4_loopback(removed_port)}),
            0);
  EXPECT_TRUE(test_support::eventually([&] { return !port_is_open(removed_port); },
                                       std::chrono::milliseconds(50)));
  EXPECT_TRUE(answers(added_port));
  EXPECT_TRUE(answers(kept_port));
  server::stop_accepting();
  accepting.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(port_is_open(kept_port));
  EXPECT_FALSE(port_is_open(added_port));
}

// Changes asked for before the loop runs are carried out at its first turn, in order: a socket
// added and then given up before any turn never listens, and the one a change adds serves. Once
// the loop has ended, a change is refused and its sockets close.
TEST(ChangeListeningSockets, CarriesOutChangesAskedForBeforeTheLoopRunsAndRefusesThemAfter) {
  std::uint16_t kept_port = 0, given_up_port = 0, added_port = 0;
  std::vector<platform::Socket> listening;
  listening.push_back(listening_on_loopback(kept_port));
  const std::shared_ptr<server::AcceptLoop> loop = server::make_accept_loop();
  ASSERT_TRUE(loop);
  const auto change = [&](platform::Socket added, std::vector<platform::Endpoint> removed) {
    std::vector<platform::Socket> sockets;
    if (added) sockets.push_back(std::move(added));
    return server::change_listening_sockets(*loop, std::move(sockets), std::move(removed));
  };
  EXPECT_EQ(change(listening_on_loopback(given_up_port), {}), 0);
  EXPECT_EQ(change({}, {test_support::ipv4_loopback(given_up_port)}), 0);
  EXPECT_EQ(change(listening_on_loopback(added_port), {}), 0);
  EXPECT_FALSE(port_is_open(given_up_port));  // closed as it was given up
  test_support::ConsoleCapture console;
  int result = -1;
  std::thread accepting([&] { result = server::serve_until_stopped(*loop, std::move(listening)); });
  EXPECT_TRUE(answers(kept_port));
  EXPECT_TRUE(answers(added_port));
  EXPECT_FALSE(port_is_open(given_up_port));
  server::stop_accepting();
  accepting.join();
  EXPECT_EQ(result, 0);
  std::uint16_t late_port = 0;
  EXPECT_EQ(change(listening_on_loopback(late_port), {}), ECANCELED);
  EXPECT_FALSE(port_is_open(late_port));
}

TEST(StopAccepting, AskedBeforeTheLoopStartsEndsItAtOnce) {
  std::uint16_t port = 0;
  platform::Socket listening = listening_on_loopback(port);
  test_support::ConsoleCapture console;
  server::stop_accepting();
  EXPECT_EQ(test_support::run_accept_loop(std::move(listening)), 0);
  EXPECT_EQ(console.text(), "");
  EXPECT_FALSE(port_is_open(port));
}

// A listening socket that fails ends the whole server, not that socket's loop alone: the other
// sockets close too, and the error is returned and said once.
TEST(AcceptLoop, OneListenerFailingEndsEveryLoop) {
  std::uint16_t port = 0;
  std::vector<platform::Socket> listening;
  listening.push_back(listening_on_loopback(port));
  listening.push_back(platform::create_listening_socket().socket);  // never listens
  const int error = platform::accept_connection(listening.back()).error;
  test_support::ConsoleCapture console;
  EXPECT_EQ(test_support::run_accept_loop(std::move(listening)), error);
  EXPECT_EQ(console.written(),
            test_support::with_native_line_ends("Error accept " + std::to_string(error) + "\n"));
  EXPECT_FALSE(port_is_open(port));
}

// The per-address limit counts IPv4 clients by address and IPv6 clients by their /64: a second
// address in the same /64 is over a limit of one, while another /64 and other IPv4 addresses are
// not. The stand-in accept hands out loopback connections under made-up peer addresses.
// (A suite of its own, run after AcceptLoop's: it makes the client threads' cache, whose first
// making GoesOnWhenMemoryRunsShortForAConnection fails on purpose.)
TEST(PerAddressLimit, CountsIpv6ClientsPerSlash64AndIpv4ClientsPerAddress) {
  const auto ipv6 = [](std::uint8_t third_group_low, std::uint8_t last) {
    platform::Endpoint peer{.family = platform::AddressFamily::ipv6, .port = 40000};
    peer.address = {0x20, 0x01, 0x0d, 0xb8, 0, third_group_low, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
    return peer;
  };
  struct Arrival {
    platform::Endpoint peer;
    bool refused;
  };
  const Arrival arrivals[] = {
      {ipv6(0, 1), false},  // 2001:db8::1
      {ipv6(0, 2), true},   // 2001:db8::2, the same /64
      {ipv6(1, 1), false},  // 2001:db8:0:1::1, another /64
      {test_support::ipv4_endpoint(0x0A000001, 40000), false},
      {test_support::ipv4_endpoint(0x0A000002, 40000), false},
  };
  const int listener_error = platform::accept_connection(platform::Socket()).error;
  std::vector<platform::Socket> clients;  // held open, so that each connection stays counted
  size_t next = 0;
  const auto accept = [&](const platform::Socket&) {
    platform::AcceptedConnection accepted;
    if (next == std::size(arrivals)) {
      accepted.error = listener_error;
      return accepted;
    }
    test_support::LoopbackPair pair = test_support::connect_loopback_pair();
    clients.push_back(std::move(pair.peer));
    accepted.socket = std::move(pair.server_end);
    accepted.peer = arrivals[next++].peer;
    return accepted;
  };
  test_support::ConsoleCapture console;
  test_support::run_accept_loop(platform::Socket(), {.accept = accept, .per_address_limit = 1});
  // The clients leave, and their connections end, before the log is read.
  clients.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server::live_connections.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server::live_connections.load(), 0);
  const std::string text = console.text();
  EXPECT_NE(text.find("Refused [2001:db8::2]: 1 connections at once from this address's /64 "
                      "network already\n"),
            std::string::npos)
      << text;
  size_t refusals = 0;
  for (size_t at = text.find("Refused ["); at != std::string::npos;
       at = text.find("Refused [", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u) << text;
}

}  // namespace
