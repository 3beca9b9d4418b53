// The connections a server has accepted and not yet closed: the count a stop waits on, and the
// peers it names when it cuts them.
//
// Two counts of connections run side by side. online_users (online_users.h) is the users on line
// as the log shows them, from a connection's "new connect!" lines to its "-disconnect" lines.
// live_connections counts every connection the accept loop lets in (not one the per-address limit
// refuses) from its accept to its close: also while its name is still being looked up (before it
// is a user on line), while it lingers after "-disconnect", and for one that no thread could take.
// A stop waits on the second, so that no connection is cut unseen.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "server/per_address_limit.h"

namespace server {

// Connections accepted and not yet closed. Raised by connection_accepted, lowered by
// connection_ended; anyone may read it.
extern std::atomic<std::int32_t> live_connections;

// An accepted connection, from its accept to its close: its socket, its peer, and whether the
// per-address limit counts it. While it is served it is a link in the list that live_peers reads,
// and must stay where it is.
struct Connection {
  platform::Socket socket;
  platform::Endpoint peer;
  Admission admission = Admission::admitted;
  Connection* previous = nullptr;
  Connection* next = nullptr;
};

// `accepted` from `peer`, admitted as `admission` says (not refused), counted in live_connections.
[[nodiscard]] Connection connection_accepted(platform::Socket accepted,
                                             const platform::Endpoint& peer,
                                             Admission admission) noexcept;

// Lists `connection`, where it now stays until it ends, among those live_peers names.
void connection_served(Connection& connection) noexcept;

// `connection`'s socket has closed: it leaves the list, the per-address count and the count of
// live connections.
void connection_ended(Connection& connection) noexcept;

// The peers of the connections being served (connection_served) and not yet ended.
[[nodiscard]] std::vector<platform::Endpoint> live_peers();

}  // namespace server
