// Listen addresses as options and configuration lines write them: the forms taken, each to the
// address and port it means, the forms refused, each with what is wrong, and the addresses that
// can't be listened on together.
#include "server/listen_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseListenAddress, TakesIpv4AndBracketedIpv6WithOrWithoutAPort) {
  struct Case {
    std::string text;
    std::string endpoint;  // as platform::endpoint_text shows it
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0:666"},
      {"127.0.0.1:6666", "127.0.0.1:6666"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::]", "[::]:666"},
      {"[::1]:6666", "[::1]:6666"},
      {"[2001:db8::1]:1", "[2001:db8::1]:1"},
      {"[2001:DB8:0:0:8:800:200C:417A]", "[2001:db8::8:800:200c:417a]:666"},
      {"[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]:666"},
      {"[1::]", "[1::]:666"},
      {"[::2:3:4:5:6:7:8]", "[0:2:3:4:5:6:7:8]:666"},
      {"[64:ff9b::192.0.2.33]", "[64:ff9b::c000:221]:666"},
      // An IPv4-mapped address is the IPv4 address it stands for.
      {"[::ffff:127.0.0.1]:7", "127.0.0.1:7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::Endpoint endpoint;
    EXPECT_EQ(server::parse_listen_address(c.text, endpoint), "");
    EXPECT_EQ(platform::endpoint_text(endpoint), c.endpoint);
  }
}

TEST(ParseListenAddress, RefusesWhatIsNoAddressAndPortAndSaysWhy) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_ipv4 =
      " is not an IPv4 address in dotted form (or an IPv6 address in "
      "brackets)";
  const Case cases[] = {
      {"", "''" + not_ipv4},
      {"localhost", "'localhost'" + not_ipv4},
      {"1.2.3", "'1.2.3'" + not_ipv4},
      {"1.2.3.4.5", "'1.2.3.4.5'" + not_ipv4},
      {"256.1.1.1", "'256.1.1.1'" + not_ipv4},
      {"01.2.3.4", "'01.2.3.4'" + not_ipv4},
      {"1..3.4", "'1..3.4'" + not_ipv4},
      {" 1.2.3.4", "' 1.2.3.4'" + not_ipv4},
      {"::1", "an IPv6 address is written in brackets: [::1]"},
      {"127.0.0.1:0", "port '0' is not a port from 1 to 65535"},
      {"127.0.0.1:65536", "port '65536' is not a port from 1 to 65535"},
      {"127.0.0.1:", "port '' is not a port from 1 to 65535"},
      {"127.0.0.1:+80", "port '+80' is not a port from 1 to 65535"},
      {"[::1]:0x50", "port '0x50' is not a port from 1 to 65535"},
      {"[::1", "no ']' after the IPv6 address"},
      {"[::1]6666", "no ':' between the address and the port"},
      {"[]", "'' is not an IPv6 address"},
      {"[1:2:3:4:5:6:7]", "'1:2:3:4:5:6:7' is not an IPv6 address"},
      {"[1:2:3:4:5:6:7:8:9]", "'1:2:3:4:5:6:7:8:9' is not an IPv6 address"},
      {"[1::2::3]", "'1::2::3' is not an IPv6 address"},
      {"[1:2:3:4::5:6:7:8]", "'1:2:3:4::5:6:7:8' is not an IPv6 address"},
      {"[12345::]", "'12345::' is not an IPv6 address"},
      {"[:1::]", "':1::' is not an IPv6 address"},
      {"[g::]", "'g::' is not an IPv6 address"},
      {"[::1.2.3.4:5]", "'::1.2.3.4:5' is not an IPv6 address"},
      {"[127.0.0.1]", "'127.0.0.1' is not an IPv6 address"},
      {"[fe80::1%eth0]", "an address with a zone (%) can't be listened on here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::Endpoint endpoint;
    EXPECT_EQ(server::parse_listen_address(c.text, endpoint), c.error);
  }
}

// Two addresses that could not both be bound are refused as they are read; those that can pass.
TEST(ListenClash, RefusesTheSameAddressTwiceAndAWildcardBesideASpecificAddress) {
  struct Case {
    std::vector<std::string> listed;  // read before
    std::string text;
    std::string clash;         // "" for none
    std::vector<int> lines{};  // the configuration file's line of each listed address
  };
  const Case cases[] = {
      {{"0.0.0.0:7"}, "[::]:7", ""},
      {{"127.0.0.1:7"}, "[::1]:7", ""},
      {{"127.0.0.1:7"}, "[::]:7", ""},
      {{"0.0.0.0:7"}, "127.0.0.1:8", ""},
      {{"127.0.0.1:7"}, "127.0.0.2:7", ""},
      {{"127.0.0.1:666"}, "[::ffff:127.0.0.1]", "[::ffff:127.0.0.1] is listed already"},
      {{"[::1]"}, "[0:0::1]:666", "[0:0::1]:666 is listed already"},
      {{"0.0.0.0:7"},
       "127.0.0.1:7",
       "127.0.0.1:7 clashes with 0.0.0.0:7, which takes that port on every IPv4 address"},
      {{"[::1]:7", "127.0.0.1:7"},
       "[::]:7",
       "[::]:7 clashes with [::1]:7 ([::]:7 takes that port on every IPv6 address)"},
      // Read from a file, the earlier address is named by its line.
      {{"[::1]:7", "127.0.0.1:7"},
       "[::]:7",
       "[::]:7 clashes with line 3 ([::1]:7; [::]:7 takes that port on every IPv6 address)",
       {3, 4}},
      {{"127.0.0.1:7", "0.0.0.0:7"},
       "127.0.0.2:7",
       "127.0.0.2:7 clashes with line 9 (0.0.0.0:7, which takes that port on every IPv4 address)",
       {2, 9}},
      {{"127.0.0.1:7"}, "127.0.0.1:7", "127.0.0.1:7 is listed already (line 2)", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<platform::Endpoint> listed;
    for (const std::string& text : c.listed) {
      ASSERT_EQ(server::parse_listen_address(text, listed.emplace_back()), "");
    }
    platform::Endpoint address;
    ASSERT_EQ(server::parse_listen_address(c.text, address), "");
    EXPECT_EQ(server::listen_clash(c.text, address, listed, c.lines), c.clash);
  }
}

}  // namespace
