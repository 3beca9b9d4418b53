// The cache of reverse-lookup results, and the server's lookup through it.
#include "server/host_name_cache.h"

#include <algorithm>
#include <utility>

namespace server {

HostNameCache::HostNameCache(std::chrono::milliseconds life, std::size_t capacity) noexcept
    : life_(life), capacity_(std::clamp<std::size_t>(capacity, 1, host_name_cache_size)) {}

std::optional<std::string> HostNameCache::find(std::uint32_t address, Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < capacity_; ++i) {
    const Entry& entry = entries_[i];
    if (entry.used && entry.address == address && now - entry.found < life_ && now >= entry.found) {
      return entry.name;
    }
  }
  return std::nullopt;
}

void HostNameCache::keep(std::uint32_t address, const std::string& name, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  // The address's own place if it has one (its name found anew), else a free one, else the one
  // whose name was found longest ago.
  Entry* place = &entries_[0];
  for (std::size_t i = 0; i < capacity_; ++i) {
    Entry& entry = entries_[i];
    if (entry.used && entry.address == address) {
      place = &entry;
      break;
    }
    if (!entry.used) {
      if (place->used) place = &entry;
    } else if (place->used && entry.found < place->found) {
      place = &entry;
    }
  }
  place->address = address;
  place->found = now;
  place->used = true;
  place->name = name;
}

std::string cached_peer_host_name(platform::Ipv4Endpoint peer) {
  // Kept for the life of the process: detached client threads may still use it while it ends.
  static HostNameCache* const cache = new HostNameCache();
  if (std::optional<std::string> name = cache->find(peer.address, HostNameCache::Clock::now())) {
    return std::move(*name);
  }
  std::string name = platform::peer_host_name(peer);
  // Its life starts when the name service answered: a slow answer is still used for the whole time.
  cache->keep(peer.address, name, HostNameCache::Clock::now());
  return name;
}

}  // namespace server
