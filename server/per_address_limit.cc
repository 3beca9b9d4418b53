// The connections at once from each address (or IPv6 /64), and the refusal of one too many.
#include "server/per_address_limit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "log/console.h"

namespace server {
namespace {

// What the limit counts connections by: an IPv4 address, or the /64 network of an IPv6 address
// (the first 64 bits). One site's hosts usually share their /64, and one host may take as many
// addresses in it as it likes: counted per address, the limit would be no limit.
struct AddressGroup {
  platform::AddressFamily family = platform::AddressFamily::ipv4;
  std::uint64_t bits = 0;

  friend bool operator==(const AddressGroup&, const AddressGroup&) = default;
};

struct AddressGroupHash {
  std::size_t operator()(const AddressGroup& group) const noexcept {
    return std::hash<std::uint64_t>()(group.bits ^
                                      (group.family == platform::AddressFamily::ipv6 ? ~0ull : 0));
  }
};

AddressGroup group_of(const platform::Endpoint& peer) noexcept {
  AddressGroup group{.family = peer.family};
  const std::size_t bytes = peer.family == platform::AddressFamily::ipv6 ? 8 : 4;
  for (std::size_t i = 0; i < bytes; ++i) group.bits = group.bits << 8 | peer.address[i];
  return group;
}

// Addresses with at least one counted connection, and how many each has.
struct ConnectionsPerAddress {
  std::mutex mutex;
  std::unordered_map<AddressGroup, int, AddressGroupHash> connections;  // guarded by mutex
};

// Kept for the life of the process: detached client threads may still leave it as it ends.
ConnectionsPerAddress& connections_per_address() {
  static ConnectionsPerAddress* const connections = new ConnectionsPerAddress();
  return *connections;
}

}  // namespace

Admission admit_under_limit(const platform::Endpoint& peer, int limit) noexcept {
  if (limit <= 0) return Admission::admitted;
  try {
    ConnectionsPerAddress& all = connections_per_address();
    const std::lock_guard lock(all.mutex);
    int& connections = all.connections[group_of(peer)];
    if (connections < limit) {
      ++connections;
      return Admission::counted;
    }
  } catch (...) {
    // Memory too short to count a new address: the connection is let in uncounted, since the
    // limit guards against many connections, not against one.
    return Admission::admitted;
  }
  try {
    logging::log_line(
        "Refused [%s]: %d connections at once from this %s already\n",
        platform::address_text(peer).c_str(), limit,
        peer.family == platform::AddressFamily::ipv6 ? "address's /64 network" : "address");
  } catch (...) {
  }
  return Admission::refused;
}

void leave_per_address_limit(const platform::Endpoint& peer) noexcept {
  ConnectionsPerAddress& all = connections_per_address();
  const std::lock_guard lock(all.mutex);
  const auto place = all.connections.find(group_of(peer));
  if (place != all.connections.end() && --place->second <= 0) all.connections.erase(place);
}

}  // namespace server
