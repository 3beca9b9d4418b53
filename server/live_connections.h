// The connections a server has accepted and not yet closed: the count a stop waits on, and the
// peers it names when it cuts them.
//
// Two counts of connections run side by side. online_users (online_users.h) is the users on line
// as the log shows them, from a connection's "new connect!" lines to its "-disconnect" lines.
// live_connections counts every connection the accept loop lets in (not one the per-address limit
// refuses) from its accept to its close: also while its name is still being looked up (before it
// is a user on line), and while it lingers after "-disconnect".
// A stop waits on the second, so that no connection is cut unseen. Of those, it counts and names
// only the connections whose dialogue has not ended (open_dialogues): one that has had its answer
// and is lingering, or whose client keeps it open after its "-disconnect", is not cut by the stop.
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

// Connections accepted whose dialogue has not ended: from the accept to their "-disconnect" (see
// dialogue_ended), or to their close when that comes first. Anyone may read it.
extern std::atomic<std::int32_t> open_dialogues;

// An accepted connection, from its accept to its close: its socket, its peer, whether the
// per-address limit counts it, and whether its dialogue has ended. While it is served it is a link
// in the list that peers_in_dialogue reads, and must stay where it is.
struct Connection {
  platform::Socket socket;
  platform::Endpoint peer;
  Admission admission = Admission::admitted;
  bool dialogue_over = false;  // written under the list's lock
  Connection* previous = nullptr;
  Connection* next = nullptr;
};

// `accepted` from `peer`, admitted as `admission` says (not refused), counted in live_connections
// and open_dialogues.
[[nodiscard]] Connection connection_accepted(platform::Socket accepted,
                                             const platform::Endpoint& peer,
                                             Admission admission) noexcept;

// Lists `connection`, where it now stays until it ends, among those peers_in_dialogue may name.
void connection_served(Connection& connection) noexcept;

// `connection`'s dialogue has ended (its "-disconnect" is logged; what follows is the wait for its
// client to close): it leaves open_dialogues, once. Called by the thread that serves it.
void dialogue_ended(Connection& connection) noexcept;

// `connection`'s socket has closed: it leaves the list, the per-address count, the count of live
// connections, and open_dialogues if its dialogue had not ended.
void connection_ended(Connection& connection) noexcept;

// The peers of the connections being served (connection_served) whose dialogue has not ended.
[[nodiscard]] std::vector<platform::Endpoint> peers_in_dialogue();

}  // namespace server
