// Reaching the server: the host the user names, and the addresses tried in turn until one accepts.
#include "client/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/support/sockets.h"
#include "tests/support/system.h"

namespace {

TEST(HostOption, TakesANameOrAnAddressOfEitherFamily) {
  struct Case {
    const char* given;
    const char* host;   // as kept, for the resolver
    const char* shown;  // as messages name the server on port 666
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "127.0.0.1:666"},
      {"localhost", "localhost", "localhost:666"},
      {"server.example", "server.example", "server.example:666"},
      {"::1", "::1", "[::1]:666"},
      {"[::1]", "::1", "[::1]:666"},
      {"2001:db8::7", "2001:db8::7", "[2001:db8::7]:666"},
      {"[fe80::1%eth0]", "fe80::1%eth0", "[fe80::1%eth0]:666"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]:666"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    client::Endpoint endpoint{.host = "unchanged", .port = 666};
    // An empty answer means the host was taken; otherwise the answer says what was wanted instead.
    EXPECT_EQ(client::take_host(c.given, endpoint.host), "");
    EXPECT_EQ(endpoint.host, c.host);
    // Brackets are stripped for the resolver and put back for display, where they keep the
    // address's colons apart from the port's: "[::1]" is kept as "::1" and shown as "[::1]:666".
    EXPECT_EQ(client::endpoint_text(endpoint), c.shown);
  }
}

TEST(HostOption, RefusesWhatNamesNoHost) {
  struct Case {
    const char* given;
    const char* wanted;
  };
  // Brackets are for IPv6 alone, so a name or an IPv4 address inside them gets the same answer as
  // an unmatched or empty pair.
  const char* const in_brackets = "an IPv6 address in brackets, as [::1]";
  const Case cases[] = {
      {"", "a host name, IPv4 address or IPv6 address"},
      {"[::1", in_brackets},
      {"::1]", in_brackets},
      {"[]", in_brackets},
      {"[", in_brackets},
      {"]", in_brackets},
      {"[localhost]", in_brackets},
      {"[127.0.0.1]", in_brackets},
      {"[[::1]]", in_brackets},
      {"[::1]:666", in_brackets},  // the port has an option of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string host = "unchanged";
    EXPECT_EQ(client::take_host(c.given, host), c.wanted);
    // A refusal must leave the caller's host as it was, not cleared or half taken.
    EXPECT_EQ(host, "unchanged");
  }
}

// A socket bound to a loopback port of `family` where nothing listens, so that a connect there is
// refused for as long as it is held.
struct RefusingPort {
  // Binds but never calls start_listening, which is what makes connects fail. Port 0 lets the
  // system choose a free port, and bound_endpoint reads back which.
  explicit RefusingPort(platform::AddressFamily family)
      : socket(platform::create_listening_socket(family).socket) {
    const platform::Endpoint loopback = family == platform::AddressFamily::ipv6
                                            ? test_support::ipv6_loopback(0)
                                            : test_support::ipv4_loopback(0);
    // EXPECT, since ASSERT returns from its function and can't be used in a constructor.
    EXPECT_EQ(platform::bind_to(socket, loopback), 0);
    endpoint = platform::bound_endpoint(socket).value_or(platform::Endpoint{});
  }
  // Holds the port for as long as the object lives; once released, another program could listen
  // there and a connect would succeed.
  platform::Socket socket;
  platform::Endpoint endpoint;
};

TEST(ConnectToFirst, TriesTheAddressesInTurnUntilOneAccepts) {
  const std::string no_ipv6 = test_support::no_ipv6_loopback_reason();
  const platform::Socket listener = platform::create_listening_socket().socket;
  ASSERT_EQ(platform::bind_to(listener, test_support::ipv4_loopback(0)), 0);
  // Connects complete in the backlog before they are accepted, so one thread can connect first and
  // accept afterwards.
  ASSERT_EQ(platform::start_listening(listener, 8), 0);
  const platform::Endpoint listening = platform::bound_endpoint(listener).value();
  const RefusingPort refusing(platform::AddressFamily::ipv4);

  struct Case {
    const char* name;
    std::vector<platform::Endpoint> addresses;
  };
  std::vector<Case> cases = {
      {"the first accepts", {listening, refusing.endpoint}},
      {"the first refuses, the second accepts", {refusing.endpoint, listening}},
  };
  // Declared outside the `if` because the cases copy only its endpoint: the socket must stay open
  // until the loop below is done.
  std::optional<RefusingPort> refusing_ipv6;
  if (no_ipv6.empty()) {
    refusing_ipv6.emplace(platform::AddressFamily::ipv6);
    cases.push_back({"IPv6 refuses, IPv4 accepts", {refusing_ipv6->endpoint, listening}});
  } else {
    std::printf("skipping the IPv6 case: %s\n", no_ipv6.c_str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const client::Connection connection = client::connect_to_first(
        {.host = "localhost", .port = listening.port}, c.addresses, std::chrono::seconds(5));
    ASSERT_TRUE(connection.socket) << connection.failure;
    // This is the address that accepted, not the first one tried, and refusals before it leave no
    // text in `failure`.
    EXPECT_EQ(connection.endpoint, listening);
    EXPECT_EQ(connection.failure, "");
    // The connection is in the listener's queue, not in another's.
    EXPECT_TRUE(platform::accept_connection(listener).socket);
  }
}

TEST(ConnectToFirst, NamesWhatEachAddressGaveWhenNoneAccepts) {
  // Both are held at once, so their ports differ and the message shows which address came first.
  const RefusingPort first(platform::AddressFamily::ipv4), second(platform::AddressFamily::ipv4);
  // Taken from the system's own description, since the wording differs between platforms.
  const std::string refused =
      platform::describe_socket_error(test_support::connection_refused_error());
  const std::string first_text = platform::endpoint_text(first.endpoint);
  struct Case {
    const char* name;
    client::Endpoint server;
    std::vector<platform::Endpoint> addresses;
    std::string failure;
  };
  // A user who typed the address gets the bare reason; behind a name, each address tried is put
  // before its reason. Two refused addresses A and B give "A: reason; B: reason", in the order
  // tried.
  const Case cases[] = {
      {"the address the user named", {"127.0.0.1", first.endpoint.port}, {first.endpoint}, refused},
      {"the one address of a name",
       {"localhost", first.endpoint.port},
       {first.endpoint},
       first_text + ": " + refused},
      {"each address of a name",
       {"localhost", first.endpoint.port},
       {first.endpoint, second.endpoint},
       first_text + ": " + refused + "; " + platform::endpoint_text(second.endpoint) + ": " +
           refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const client::Connection connection =
        client::connect_to_first(c.server, c.addresses, std::chrono::seconds(5));
    EXPECT_FALSE(connection.socket);
    EXPECT_FALSE(connection.timed_out);
    EXPECT_EQ(connection.failure, c.failure);
  }
}

}  // namespace
