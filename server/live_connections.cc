// The count and the list of live connections.
#include "server/live_connections.h"

#include <mutex>
#include <new>
#include <utility>

namespace server {
namespace {

// The connections being served: a list through the connections themselves, so that joining and
// leaving it allocate nothing.
struct ServedList {
  std::mutex mutex;
  Connection* first = nullptr;  // guarded by mutex
};

// Made at first use in storage of its own, so that making it allocates nothing (that use may come
// on a thread memory has run out for), and never destroyed: detached client threads may still
// leave it as the process ends.
ServedList& served_list() {
  alignas(ServedList) static unsigned char storage[sizeof(ServedList)];
  static ServedList* const list = new (storage) ServedList();
  return *list;
}

// Leaves open_dialogues unless it has left already; with the list's lock held.
void end_dialogue(Connection& connection) noexcept {
  if (std::exchange(connection.dialogue_over, true)) return;
  --open_dialogues;
}

}  // namespace

std::atomic<std::int32_t> live_connections{0};
std::atomic<std::int32_t> open_dialogues{0};

Connection connection_accepted(platform::Socket accepted, const platform::Endpoint& peer,
                               Admission admission) noexcept {
  ++live_connections;
  ++open_dialogues;
  return Connection{.socket = std::move(accepted), .peer = peer, .admission = admission};
}

void connection_served(Connection& connection) noexcept {
  ServedList& list = served_list();
  const std::lock_guard lock(list.mutex);
  connection.previous = nullptr;
  connection.next = list.first;
  if (list.first != nullptr) list.first->previous = &connection;
  list.first = &connection;
}

void dialogue_ended(Connection& connection) noexcept {
  ServedList& list = served_list();
  const std::lock_guard lock(list.mutex);
  end_dialogue(connection);
}

void connection_ended(Connection& connection) noexcept {
  {
    ServedList& list = served_list();
    const std::lock_guard lock(list.mutex);
    end_dialogue(connection);
    if (connection.previous != nullptr) {
      connection.previous->next = connection.next;
    } else if (list.first == &connection) {
      list.first = connection.next;
    }
    if (connection.next != nullptr) connection.next->previous = connection.previous;
    connection.previous = connection.next = nullptr;
  }
  if (connection.admission == Admission::counted) leave_per_address_limit(connection.peer);
  --live_connections;
}

std::vector<platform::Endpoint> peers_in_dialogue() {
  ServedList& list = served_list();
  const std::lock_guard lock(list.mutex);
  std::vector<platform::Endpoint> peers;
  for (const Connection* connection = list.first; connection != nullptr;
       connection = connection->next) {
    if (!connection->dialogue_over) peers.push_back(connection->peer);
  }
  return peers;
}

}  // namespace server
