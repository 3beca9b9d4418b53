// The connections at once from each address (or IPv6 /64), the refusal of one too many, and the
// rate of the refusals' log lines.
#include "server/per_address_limit.h"

#include <atomic>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "log/console.h"

namespace server {
namespace {

// At most one refusal line a second for each address: one client looping against the limit must
// not fill the log.
constexpr auto refusal_line_interval = std::chrono::seconds(1);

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

// When each address's last refusal line was written, and how many of its refusals have not been
// since. Kept apart from the counts, whose entry goes when its last connection does: a client
// that connects and leaves in a loop would otherwise have its first refusal in every round
// written. At most most_refusal_line_addresses addresses, in the order their lines were written;
// a new one takes the place of the one written longest ago. That one's line is usually over a
// second old, so it suppressed nothing any more; the refusals it had not written since are then
// reported in no line (refused_connections still counts them). Only when that many addresses
// were refused within one second can the one that goes write its next line early.
class RefusalLines {
 public:
  // How many refusals from `group` went unwritten since its last line, if this one's line is to
  // be written at `now`; nothing if it is not. Memory too short to remember the group: written,
  // as if it were its first.
  std::optional<std::uint64_t> line_due(const AddressGroup& group,
                                        std::chrono::steady_clock::time_point now) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      const auto place = by_group_.find(group);
      if (place != by_group_.end()) {
        Line& line = *place->second;
        if (now - line.written < refusal_line_interval) {
          ++line.unwritten;
          return std::nullopt;
        }
        const std::uint64_t unwritten = line.unwritten;
        line.written = now;
        line.unwritten = 0;
        by_written_.splice(by_written_.end(), by_written_, place->second);
        return unwritten;
      }
      if (by_written_.size() >= most_refusal_line_addresses) {
        // The entry of the line written longest ago is taken over.
        by_group_.erase(by_written_.front().group);
        by_written_.splice(by_written_.end(), by_written_, by_written_.begin());
        by_written_.back() = Line{.group = group, .written = now};
      } else {
        by_written_.push_back(Line{.group = group, .written = now});
      }
      try {
        by_group_.emplace(group, std::prev(by_written_.end()));
      } catch (...) {
        by_written_.pop_back();  // never found: its line is simply written next time too
      }
    } catch (...) {
    }
    return 0;
  }

  std::size_t size() noexcept {
    const std::lock_guard lock(mutex_);
    return by_group_.size();
  }

 private:
  struct Line {
    AddressGroup group;
    std::chrono::steady_clock::time_point written;
    std::uint64_t unwritten = 0;
  };

  std::mutex mutex_;
  std::list<Line> by_written_;  // oldest line first; guarded by mutex_
  std::unordered_map<AddressGroup, std::list<Line>::iterator, AddressGroupHash>
      by_group_;  // guarded by mutex_
};

// Both kept for the life of the process: detached client threads may still leave the counts as
// it ends.
ConnectionsPerAddress& connections_per_address() {
  static ConnectionsPerAddress* const connections = new ConnectionsPerAddress();
  return *connections;
}

RefusalLines& refusal_lines() {
  static RefusalLines* const lines = new RefusalLines();
  return *lines;
}

std::atomic<std::uint64_t> refusals{0};

// 2998 as "2,998".
std::string with_thousands_separated(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  }
  return digits;
}

void log_refusal(const platform::Endpoint& peer, int limit,
                 std::chrono::steady_clock::time_point now) noexcept {
  try {
    const std::optional<std::uint64_t> unwritten = refusal_lines().line_due(group_of(peer), now);
    if (!unwritten) return;
    const std::string more =
        *unwritten == 0 ? std::string()
                        : " (and " + with_thousands_separated(*unwritten) + " more since the last)";
    logging::log_line_at(
        logging::Priority::warning, "Refused [%s]: %d connections at once from this %s already%s\n",
        platform::address_text(peer).c_str(), limit,
        peer.family == platform::AddressFamily::ipv6 ? "address's /64 network" : "address",
        more.c_str());
  } catch (...) {
  }
}

}  // namespace

Admission admit_under_limit(const platform::Endpoint& peer, int limit) noexcept {
  return admit_under_limit_at(peer, limit, std::chrono::steady_clock::now());
}

Admission admit_under_limit_at(const platform::Endpoint& peer, int limit,
                               std::chrono::steady_clock::time_point now) noexcept {
  try {
    ConnectionsPerAddress& all = connections_per_address();
    const std::lock_guard lock(all.mutex);
    int& connections = all.connections[group_of(peer)];
    if (limit <= 0 || connections < limit) {
      ++connections;
      return Admission::counted;
    }
  } catch (...) {
    // Memory too short to count a new address: the connection is let in uncounted, since the
    // limit guards against many connections, not against one.
    return Admission::admitted;
  }
  refusals.fetch_add(1, std::memory_order_relaxed);
  log_refusal(peer, limit, now);
  return Admission::refused;
}

void leave_per_address_limit(const platform::Endpoint& peer) noexcept {
  ConnectionsPerAddress& all = connections_per_address();
  const std::lock_guard lock(all.mutex);
  const auto place = all.connections.find(group_of(peer));
  if (place != all.connections.end() && --place->second <= 0) all.connections.erase(place);
}

std::uint64_t refused_connections() noexcept { return refusals.load(std::memory_order_relaxed); }

std::size_t refusal_line_addresses() noexcept {
  try {
    return refusal_lines().size();
  } catch (...) {
    return 0;
  }
}

}  // namespace server
