// The client programs against a listener that never answers a connect, which Linux (unlike
// Windows, which refuses such a connect at once) makes out of a full backlog; and against a name
// with an address of each family, which a preloaded stand-in for the name service gives.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/e2e/symbol_server_fixture.h"
#include "tests/support/program.h"
#include "tests/support/sockets.h"
#include "tests/support/system.h"

namespace {

using test_support::ProgramResult;
using test_support::SymbolServer;

// Sets a variable of this process's environment, which the programs it starts inherit, for as long
// as it lives; then puts back what was there.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* before = ::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

TEST(ClientConnect, TimesOutAfterTheGivenPatienceAndSaysSo) {
  // A backlog of one, taken by a first connection that is never accepted: Linux then drops every
  // further connect's SYN, so those connects hear nothing, as from a host that is down.
  platform::Socket listening = platform::create_listening_socket().socket;
  ASSERT_EQ(platform::bind_to(listening, test_support::ipv4_loopback(0)), 0);
  ASSERT_EQ(platform::start_listening(listening, 0), 0);
  const std::uint16_t listening_port = platform::bound_endpoint(listening)->port;
  const platform::SocketOrError first =
      platform::connect_to(test_support::ipv4_loopback(listening_port), std::chrono::seconds(5));
  ASSERT_TRUE(first.socket);
  const std::string port = std::to_string(listening_port);
  const std::string timed_out =
      "timed out after 1 s waiting for the server to accept the connection";

  const ProgramResult client = test_support::run_program(
      SYMBOL_CLIENT_PATH, {"--timeout", "1", "--port", port, "a.txt", "e"});
  EXPECT_EQ(client.status, 2);
  EXPECT_EQ(client.err,
            "symbol-client: can't connect to 127.0.0.1:" + port + ": " + timed_out + "\n");

  const ProgramResult load = test_support::run_program(
      SYMBOL_LOAD_PATH, {"--timeout", "1", "--port", port, "--requests", "1", "a.txt", "e"});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.out.find("errors: 0 connect, 1 timed out, 0 lost, 0 wrong\n"), std::string::npos)
      << load.out;
  EXPECT_NE(load.out.find("first failure: connect: " + timed_out + "\n"), std::string::npos)
      << load.out;
}

// The server listens on IPv4 alone, so a name whose first address is ::1 is refused there and
// answered at 127.0.0.1; with nothing listening, the message names both addresses in order.
TEST_F(SymbolServer, ClientsTryEachAddressOfANameUntilOneAnswers) {
  if (const std::string reason = test_support::no_ipv6_loopback_reason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const std::string name = "ipv6-then-ipv4.test";  // what two_address_name.cc answers for
  // The sanitizer's runtime would otherwise insist on coming first among the preloaded libraries.
  const char* asan_options = ::getenv("ASAN_OPTIONS");
  const EnvironmentVariable preload("LD_PRELOAD", TWO_ADDRESS_NAME_PATH);
  const EnvironmentVariable asan(
      "ASAN_OPTIONS", std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0");
  const std::string refused =
      platform::describe_socket_error(test_support::connection_refused_error());
  const std::string unused_port = "1";  // nothing listens there in the test's own network
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out;  // found in standard output
    std::string err;
  };
  const Case cases[] = {
      {SYMBOL_CLIENT_PATH, {"--host", name, "a.txt", "e"}, 0, "Answer:3\n", ""},
      {SYMBOL_LOAD_PATH,
       {"--host", name, "--requests", "20", "a.txt", "e"},
       0,
       "reply: Answer:3\n",
       ""},
      {SYMBOL_CLIENT_PATH,
       {"--host", name, "--port", unused_port, "a.txt", "e"},
       2,
       "",
       "symbol-client: can't connect to " + name + ":1: [::1]:1: " + refused +
           "; 127.0.0.1:1: " + refused + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[3]);
    const ProgramResult result = test_support::run_program(c.program, c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
