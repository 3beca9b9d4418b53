// HostNameCache: the names the reverse lookup found for recent peers, kept for a few seconds so
// that a client who comes back at once is not looked up again.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/socket.h"

namespace server {

// How long a looked-up name is used for the same address, and for how many addresses at most.
// Looking a name up costs a client's thread as much as the rest of a short dialogue (the C library
// reads /etc/hosts again on every lookup), and a client making many short connections is looked
// up on each one. A change to /etc/hosts or to the name service's entry for an address shows in
// the log once this time has passed; a name service that answers slowly (or not at all) costs one
// lookup per address per this time, however many connections come from there.
inline constexpr std::chrono::seconds host_name_life{5};
inline constexpr std::size_t host_name_cache_size = 64;

// The names found for up to `capacity` addresses (host_name_cache_size at most), each used for
// `life` after it was found; an address that has no name is kept too, with the empty name. When
// all places are taken, a new name takes the place of the one found longest ago. Safe from any
// thread.
class HostNameCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HostNameCache(std::chrono::milliseconds life = host_name_life,
                         std::size_t capacity = host_name_cache_size) noexcept;
  HostNameCache(const HostNameCache&) = delete;
  HostNameCache& operator=(const HostNameCache&) = delete;

  // The name kept for `address` if it was found less than `life` before `now`.
  std::optional<std::string> find(std::uint32_t address, Clock::time_point now) const;

  // Keeps `name`, found for `address` at `now`.
  void keep(std::uint32_t address, const std::string& name, Clock::time_point now);

 private:
  struct Entry {
    std::uint32_t address = 0;
    Clock::time_point found;
    bool used = false;
    std::string name;
  };

  const std::chrono::milliseconds life_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::array<Entry, host_name_cache_size> entries_;  // guarded by mutex_
};

// The peer's host name, as platform::peer_host_name finds it, or as it found it for the same
// address less than host_name_life ago. May wait for the name service.
std::string cached_peer_host_name(platform::Ipv4Endpoint peer);

}  // namespace server
