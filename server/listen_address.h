// The addresses the server listens on, as its options and its configuration file write them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace server {

// Reads `text`, "ADDRESS[:PORT]", into `endpoint`: an IPv4 address in dotted form ("127.0.0.1",
// "0.0.0.0:6666") or an IPv6 address in brackets ("[::1]:6666", "[::]"), the port 666 when none is
// given. An IPv4-mapped IPv6 address ([::ffff:127.0.0.1]) is taken as the IPv4 address it stands
// for. Names are not looked up: a server's addresses should not depend on a name service at start.
// Returns "", or what is wrong ("not a port from 1 to 65535", ...).
[[nodiscard]] std::string parse_listen_address(std::string_view text, platform::Endpoint& endpoint);

// Whether `endpoint` is the address of every interface of its family: 0.0.0.0 or [::].
bool is_any_address(const platform::Endpoint& endpoint);
// Whether `endpoint` is [::].
bool is_any_ipv6_address(const platform::Endpoint& endpoint);

// Whether `a` and `b` are a wildcard and a specific address of one family on one port, which can't
// both be bound: the wildcard holds its port on every address of its family.
bool wildcard_beside_specific(const platform::Endpoint& a, const platform::Endpoint& b);

// Why `address`, given as `text`, can't be listened on beside the addresses `listed` before it:
// "TEXT is listed already" (the same address, however spelt), or "TEXT clashes with ADDRESS, which
// ..." (a wildcard beside a specific address of its family on one port, which could not both be
// bound). "" when it can. `listed_lines` gives the configuration file's line of each listed
// address (0 for one given otherwise): the clash then names it, "TEXT clashes with line N (...)".
std::string listen_clash(std::string_view text, const platform::Endpoint& address,
                         std::span<const platform::Endpoint> listed,
                         std::span<const int> listed_lines = {});

// The addresses the server listens on: those `listen` gives, or port 666 of every IPv4 address.
std::vector<platform::Endpoint> listen_addresses_in_force(
    const std::vector<platform::Endpoint>& listen);

// Whether `local`, one of the addresses `all` the server listens on, takes IPv6 connections alone:
// all but [::] do anyway, and [::] does when an IPv4 address shares its port, which it would
// otherwise hold too.
bool takes_ipv6_alone(const platform::Endpoint& local, std::span<const platform::Endpoint> all);

// "127.0.0.1:6666 and [::1]:6666", "A, B and C"; [::] that takes IPv4 connections too says so.
std::string listen_addresses_text(std::span<const platform::Endpoint> addresses);

}  // namespace server
