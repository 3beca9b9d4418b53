// The client programs against a listener that never answers a connect, which Linux (unlike
// Windows, which refuses such a connect at once) makes out of a full backlog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "tests/support/program.h"

namespace {

using test_support::ProgramResult;

TEST(ClientConnect, TimesOutAfterTheGivenPatienceAndSaysSo) {
  // A backlog of one, taken by a first connection that is never accepted: Linux then drops every
  // further connect's SYN, so those connects hear nothing, as from a host that is down.
  platform::Socket listening = platform::create_listening_socket().socket;
  ASSERT_EQ(platform::bind_to(listening, {platform::loopback_address, 0}), 0);
  ASSERT_EQ(platform::start_listening(listening, 0), 0);
  const std::uint16_t listening_port = platform::local_endpoint(listening)->port;
  const platform::SocketOrError first =
      platform::connect_to({platform::loopback_address, listening_port}, std::chrono::seconds(5));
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

}  // namespace
