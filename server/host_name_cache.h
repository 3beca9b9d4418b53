// HostNameCache: the names the reverse lookup found for recent peers, kept for a few seconds so
// that a client who comes back at once is not looked up again.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace server {

// How long a looked-up name is used for the same address, and for how many addresses at most.
// Looking a name up costs a client's thread as much as the rest of a short dialogue (the C library
// reads /etc/hosts again on every lookup), and a client making many short connections is looked
// up on each one. A change to /etc/hosts or to the name service's entry for an address shows in
// the log once this time has passed; a name service that answers slowly (or not at all) costs one
// lookup per address per this time, also when many connections from there arrive together, as
// long as the address keeps its place in the cache: past host_name_cache_size addresses the name
// found longest ago gives its place up, and past that many lookups running at once an address is
// looked up without the cache (see HostNameCache).
inline constexpr std::chrono::seconds host_name_life{5};
inline constexpr std::size_t host_name_cache_size = 64;

// The names found for up to `capacity` addresses (host_name_cache_size at most), each used for
// `life` after it was found; an address that has no name is kept too, with the empty name. A
// lookup running for an address holds that address's place until it ends: connections from that
// address meanwhile wait for its answer instead of asking the name service again, and the place is
// never given to another address while the lookup runs. When all places are taken, a new name
// takes the place of the one found longest ago; when every place is held by a running lookup, a
// name is looked up without the cache. Lives are measured on `now`. Safe from any thread.
class HostNameCache {
 public:
  using Clock = std::chrono::steady_clock;
  // The time on the clock that measures names' lives: Clock::now, or a test's clock.
  using Now = std::function<Clock::time_point()>;
  // An IPv4 or IPv6 address, its port 0.
  using Address = platform::Endpoint;
  // Looks the name of an address up in the name service (platform::peer_host_name, or a test's
  // stand-in): the name, or "" when there is none. May wait long.
  using LookUp = std::function<std::string(const Address& address)>;

  explicit HostNameCache(std::chrono::milliseconds life = host_name_life,
                         std::size_t capacity = host_name_cache_size,
                         Now now = Clock::now) noexcept;
  HostNameCache(const HostNameCache&) = delete;
  HostNameCache& operator=(const HostNameCache&) = delete;

  // The name of `address`: the one kept for it if found less than `life` ago; else the answer of
  // the lookup already running for it, once that ends (a name, or the empty name); else the
  // answer of `look_up`, asked here, which the cache then keeps. Should `look_up` throw, those
  // waiting for it get the empty name, nothing is kept, and the exception leaves here.
  std::string name_of(const Address& address, const LookUp& look_up);

 private:
  // One lookup's answer, shared by the thread that asked and those that wait for it.
  struct Answer {
    std::string name;
    bool ready = false;
  };
  struct Entry {
    Address address{};
    Clock::time_point found;         // once the answer is ready
    std::shared_ptr<Answer> answer;  // null while the place is free
  };

  bool is_fresh(const Entry& entry, Clock::time_point now) const;
  // The address's own place if it has one, else a free one, else the one whose name was found
  // longest ago among those whose lookup has ended; null when every place is held by a lookup.
  Entry* place_for(const Address& address);  // with mutex_ held

  const std::chrono::milliseconds life_;
  const std::size_t capacity_;
  const Now now_;
  std::mutex mutex_;
  std::condition_variable answered_;                 // a lookup has ended
  std::array<Entry, host_name_cache_size> entries_;  // guarded by mutex_
};

// The peer's host name, as platform::peer_host_name finds it, or as it found it for the same
// address less than host_name_life ago, or as the lookup for it already running finds it. May
// wait for the name service.
std::string cached_peer_host_name(const platform::Endpoint& peer);

}  // namespace server
