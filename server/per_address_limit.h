// The per-address limit: at most so many connections at once from one IPv4 address, or from one
// IPv6 /64 network.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace server {

// What the limit made of a connection.
enum class Admission {
  refused,   // over the limit: to be closed before its first prompt
  admitted,  // not counted: memory was too short to count a new address
  counted,   // counted: leave_per_address_limit once its socket has closed
};

// Counts a connection from `peer`, and refuses it if `limit` (0: none) connections from its
// address are on line already. Every connection is counted, under a limit or not, so that a
// limit set by a reload while clients are on line counts those clients too. A refusal is logged
// as "Refused [ADDRESS]: LIMIT connections at once from this address already" (or "... this
// address's /64 network ..."), at most once a second for each address: the next line written
// ends with " (and N more since the last)" when some were not. Any thread.
[[nodiscard]] Admission admit_under_limit(const platform::Endpoint& peer, int limit) noexcept;

// admit_under_limit at the steady clock's time `now`: for tests, which set the time instead of
// waiting for it.
[[nodiscard]] Admission admit_under_limit_at(const platform::Endpoint& peer, int limit,
                                             std::chrono::steady_clock::time_point now) noexcept;

// A counted connection from `peer` has closed. Any thread.
void leave_per_address_limit(const platform::Endpoint& peer) noexcept;

// Connections refused by the limit since the start, for the service manager's status. Any thread.
[[nodiscard]] std::uint64_t refused_connections() noexcept;

// The most addresses whose last refusal line is remembered, and how many are now: for tests.
inline constexpr std::size_t most_refusal_line_addresses = 1024;
[[nodiscard]] std::size_t refusal_line_addresses() noexcept;

}  // namespace server
