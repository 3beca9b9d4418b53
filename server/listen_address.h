// The addresses the server listens on, as its options and its configuration file write them.
#pragma once

#include <string>
#include <string_view>

#include "platform/socket.h"

namespace server {

// Reads `text`, "ADDRESS[:PORT]", into `endpoint`: an IPv4 address in dotted form ("127.0.0.1",
// "0.0.0.0:6666") or an IPv6 address in brackets ("[::1]:6666", "[::]"), the port 666 when none is
// given. An IPv4-mapped IPv6 address ([::ffff:127.0.0.1]) is taken as the IPv4 address it stands
// for. Names are not looked up: a server's addresses should not depend on a name service at start.
// Returns "", or what is wrong ("not a port from 1 to 65535", ...).
std::string parse_listen_address(std::string_view text, platform::Endpoint& endpoint);

// Whether `endpoint` is the IPv6 address of every interface, [::].
bool is_any_ipv6_address(const platform::Endpoint& endpoint);

}  // namespace server
