// The per-address limit: at most so many connections at once from one IPv4 address, or from one
// IPv6 /64 network.
#pragma once

#include "platform/socket.h"

namespace server {

// What the limit made of a connection.
enum class Admission {
  refused,   // over the limit: logged, to be closed before its first prompt
  admitted,  // not counted: no limit is set, or memory was too short to count a new address
  counted,   // counted: leave_per_address_limit once its socket has closed
};

// Counts a connection from `peer` under `limit` (0: no limit). One over the limit is logged as
// "Refused [ADDRESS]: LIMIT connections at once from this address already" (or "... this
// address's /64 network ..."). Any thread.
[[nodiscard]] Admission admit_under_limit(const platform::Endpoint& peer, int limit) noexcept;

// A counted connection from `peer` has closed. Any thread.
void leave_per_address_limit(const platform::Endpoint& peer) noexcept;

}  // namespace server
