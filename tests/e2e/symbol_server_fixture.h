// SymbolServer: a test fixture running the real symbol-server on port 666 of the test process's own
// loopback (see private_network.h), in a folder of its own holding a.txt ("tree tent rr\n": three
// e, three t, three r).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/dialogue.h"
#include "platform/socket.h"
#include "protocol/wire.h"
#include "tests/e2e/server_process.h"
#include "tests/support/private_network.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// Where the server under test listens: port 666 of 127.0.0.1.
inline platform::Endpoint loopback_server() { return ipv4_loopback(protocol::default_port); }

class SymbolServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 666 is taken only in the test process's own network (see private_network.h).
    if (const std::string& reason = no_private_network_reason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    dir_.write("a.txt", "tree tent rr\n");
    start_server(server_, "console.log");
  }

  // Starts a server as `setup` says and waits until it listens; a fatal failure when it doesn't.
  void start_server(std::unique_ptr<ServerProcess>& server, const std::string& console_name,
                    const ServerSetup& setup = {}) {
    const bool console_shown = setup.console != test_support::ConsoleKind::closed;
    server = std::make_unique<ServerProcess>(dir_.path(), dir_.file(console_name), setup);
    if (console_shown ? !server->wait_for_console("Listen...\n") : !accepts_connections(*server)) {
      // A server that failed to start has ended as expected; the setup's own failures in the
      // started process show as exit statuses 126 and 127 (see ServerProcess).
      const std::optional<int> status = server->wait_for_exit();
      FAIL() << "server did not start listening (exit status "
             << (status ? std::to_string(*status) : "none: still running") << "):\n"
             << server->console();
    }
  }

  // Stops the running server, then starts another as `setup` says, as start_server does.
  void restart_server(const std::string& console_name, const ServerSetup& setup = {}) {
    server_.reset();  // first, so that the port is free for the new one
    start_server(server_, console_name, setup);
  }

  // Waits until a connection to port 666 is accepted (for a server whose console can't be
  // watched); false at once when `server` has ended, or if none is accepted within five seconds.
  static bool accepts_connections(ServerProcess& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.running()) {
      if (platform::connect_to(loopback_server(), std::chrono::seconds(5)).socket) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // One question through the client library: the reply line, or what went wrong.
  static std::string ask(const std::string& name, unsigned char symbol) {
    return ask_at(loopback_server(), name, symbol);
  }

  // The same question to the server at `server`.
  static std::string ask_at(const platform::Endpoint& server, const std::string& name,
                            unsigned char symbol) {
    constexpr auto patience = std::chrono::seconds(5);
    const platform::SocketOrError connection = platform::connect_to(server, patience);
    if (!connection.socket) return "<can't connect>";
    const client::Reply reply =
        client::ask(connection.socket, {name, symbol}, client::Pace::wait_for_prompts);
    if (reply.outcome == client::Outcome::answered || reply.outcome == client::Outcome::cant_open) {
      return reply.line;
    }
    return "<" + client::describe_failure(reply, patience) + ">";
  }

  test_support::TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace test_support
