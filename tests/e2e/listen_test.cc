// Where the real symbol-server listens when told: a given IPv4 address and port and no other,
// IPv6 loopback, [::] for IPv6 and IPv4 clients alike or beside 0.0.0.0 on the same port, and
// a start that fails on one address leaving nothing listening on any.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/dialogue.h"
#include "tests/e2e/raw_client.h"
#include "tests/e2e/server_process.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"
#include "tests/support/sockets.h"
#include "tests/support/system.h"

namespace {

using test_support::new_connect_line;
using test_support::SymbolServer;

// Ports of the tests' own, away from 666 (which the fixture's first server holds).
constexpr std::uint16_t first_port = 6661;
constexpr std::uint16_t second_port = 6662;

platform::Endpoint ipv4_at(std::uint32_t address, std::uint16_t port) {
  return test_support::ipv4_endpoint(address, port);
}
constexpr std::uint32_t other_loopback_address = 0x7F000002;  // 127.0.0.2

class ListeningServer : public SymbolServer {
 protected:
  void SetUp() override {
    SymbolServer::SetUp();
    if (IsSkipped()) return;
    ipv6_missing_ = test_support::no_ipv6_loopback_reason();
  }

  // Restarts the server with `args`; a skip where one of them asks for IPv6 and the machine has
  // none.
  void restart_listening(const std::string& console_name, const std::vector<std::string>& args,
                         bool needs_ipv6) {
    if (needs_ipv6 && !ipv6_missing_.empty()) GTEST_SKIP() << ipv6_missing_;
    ASSERT_NO_FATAL_FAILURE(restart_server(console_name, {.args = args}));
  }

  std::string ipv6_missing_;
};

// A specific IPv4 address and port: served there, and nowhere else, neither on another loopback
// address nor on port 666; the line after "Listen..." says where.
TEST_F(ListeningServer, ServesTheAddressAndPortItIsGivenAlone) {
  ASSERT_NO_FATAL_FAILURE(restart_listening("one.log", {"--listen", "127.0.0.1:6661"}, false));
  EXPECT_TRUE(server_->wait_for_console("Listen...\nListening on 127.0.0.1:6661\n"))
      << server_->console();
  EXPECT_EQ(ask_at(ipv4_at(test_support::loopback_address, first_port), "a.txt", 'e'), "Answer:3");
  EXPECT_EQ(ask_at(ipv4_at(other_loopback_address, first_port), "a.txt", 'e'), "<can't connect>");
  EXPECT_EQ(ask_at(ipv4_at(test_support::loopback_address, 666), "a.txt", 'e'), "<can't connect>");
  EXPECT_TRUE(server_->wait_for_console(new_connect_line())) << server_->console();
}

// IPv6 loopback: served, and the peer logged as [::1] with its host name.
TEST_F(ListeningServer, ServesIpv6LoopbackAndLogsItsPeers) {
  ASSERT_NO_FATAL_FAILURE(restart_listening("ipv6.log", {"--listen", "[::1]:6661"}, true));
  EXPECT_TRUE(server_->wait_for_console("Listen...\nListening on [::1]:6661\n"))
      << server_->console();
  EXPECT_EQ(ask_at(test_support::ipv6_loopback(first_port), "a.txt", 'e'), "Answer:3");
  EXPECT_TRUE(server_->wait_for_console(new_connect_line(test_support::ipv6_loopback(0))))
      << server_->console();
  EXPECT_EQ(ask_at(ipv4_at(test_support::loopback_address, first_port), "a.txt", 'e'),
            "<can't connect>");
}

// [::] alone on its port takes IPv4 clients too, logged as the IPv4 addresses they are; listed
// beside 0.0.0.0 on the same port, both bind, and each family is served.
TEST_F(ListeningServer, ServesIpv4AndIpv6ClientsOnTheIpv6WildcardAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string listening;
  };
  const Case cases[] = {
      {"[::] alone", {"--listen", "[::]:6661"}, "Listening on [::]:6661 (IPv4 too)\n"},
      {"[::] beside 0.0.0.0",
       {"--listen", "0.0.0.0:6661", "--listen", "[::]:6661"},
       "Listening on 0.0.0.0:6661 and [::]:6661\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart_listening("wildcard.log", c.args, true));
    EXPECT_TRUE(server_->wait_for_console("Listen...\n" + c.listening)) << server_->console();
    EXPECT_EQ(ask_at(ipv4_at(test_support::loopback_address, first_port), "a.txt", 'e'),
              "Answer:3");
    EXPECT_TRUE(server_->wait_for_console(new_connect_line())) << server_->console();
    EXPECT_EQ(ask_at(test_support::ipv6_loopback(first_port), "a.txt", 'e'), "Answer:3");
    EXPECT_TRUE(server_->wait_for_console(new_connect_line(test_support::ipv6_loopback(0))))
        << server_->console();
    EXPECT_EQ(server_->console().find("::ffff:"), std::string::npos) << server_->console();
  }
}

// A port taken on one of the addresses: "Error bind N", status -1, and nothing listens on the
// others (the first address, bound before, is free again).
TEST_F(ListeningServer, FailsWholeWhenOneAddressCantBeBound) {
  const test_support::ProgramResult result = test_support::run_program(
      SYMBOL_SERVER_PATH, {"--listen", "127.0.0.1:6662", "--listen", "127.0.0.1:666"});
  EXPECT_EQ(result.status, test_support::exit_status_of_minus_one());
  EXPECT_NE(result.out.find("Error bind "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Listen..."), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("port 666"), std::string::npos) << result.err;
  EXPECT_EQ(ask_at(ipv4_at(test_support::loopback_address, second_port), "a.txt", 'e'),
            "<can't connect>");
  EXPECT_EQ(ask_at(ipv4_at(test_support::loopback_address, 666), "a.txt", 'e'), "Answer:3");
}

// Addresses the server can't take refuse the start (status 2) before anything listens.
TEST_F(ListeningServer, RefusesAddressesItCantTake) {
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {"localhost:6661",
       "'localhost' is not an IPv4 address in dotted form (or an IPv6 address in brackets)"},
      {"::1", "an IPv6 address is written in brackets: [::1]"},
      {"127.0.0.1:0", "port '0' is not a port from 1 to 65535"},
      {"[::1]:65536", "port '65536' is not a port from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const test_support::ProgramResult result =
        test_support::run_program(SYMBOL_SERVER_PATH, {"--listen", c.address});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "symbol-server: --listen " + c.address + ": " + c.error + "\n");
  }
}

// symbol-client and symbol-load reach a server on IPv6 loopback by address.
TEST_F(ListeningServer, ClientProgramsReachItOverIpv6) {
  ASSERT_NO_FATAL_FAILURE(restart_listening("clients.log", {"--listen", "[::1]:6661"}, true));
  const test_support::ProgramResult client =
      test_support::run_program(SYMBOL_CLIENT_PATH, {"--host=::1", "--port=6661", "a.txt", "e"});
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(client.out, "Answer:3\n");
  const test_support::ProgramResult load = test_support::run_program(
      SYMBOL_LOAD_PATH,
      {"--host=[::1]", "--port=6661", "--concurrency=2", "--requests=3", "a.txt", "e"});
  EXPECT_EQ(load.status, 0) << load.out << load.err;
}

}  // namespace
