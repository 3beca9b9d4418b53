// The cache of reverse-lookup results, and the server's lookup through it.
#include "server/host_name_cache.h"

#include <algorithm>
#include <utility>

namespace server {

HostNameCache::HostNameCache(std::chrono::milliseconds life, std::size_t capacity, Now now) noexcept
    : life_(life),
      capacity_(std::clamp<std::size_t>(capacity, 1, host_name_cache_size)),
      now_(std::move(now)) {}

bool HostNameCache::is_fresh(const Entry& entry, Clock::time_point now) const {
  return entry.answer && entry.answer->ready && now - entry.found < life_ && now >= entry.found;
}

HostNameCache::Entry* HostNameCache::place_for(const Address& address) {
  Entry* place = nullptr;
  for (std::size_t i = 0; i < capacity_; ++i) {
    Entry& entry = entries_[i];
    if (entry.answer && entry.address == address) return &entry;
    if (!entry.answer) {
      if (!place || place->answer) place = &entry;
    } else if (entry.answer->ready && (!place || (place->answer && entry.found < place->found))) {
      place = &entry;
    }
  }
  return place;
}

std::string HostNameCache::name_of(const Address& address, const LookUp& look_up) {
  std::unique_lock lock(mutex_);
  Entry* place = place_for(address);
  if (place && place->answer && place->address == address) {
    if (!place->answer->ready) {
      // Another connection from this address is being looked up: its answer is this one's too.
      const std::shared_ptr<const Answer> answer = place->answer;
      answered_.wait(lock, [&answer] { return answer->ready; });
      return answer->name;
    }
    if (is_fresh(*place, now_())) return place->answer->name;
  }
  if (!place) {
    // Every place is held by a lookup still running: this one goes without the cache.
    lock.unlock();
    return look_up(address);
  }
  const auto answer = std::make_shared<Answer>();
  place->address = address;
  place->answer = answer;
  lock.unlock();

  // Ends the lookup, whichever way it ends: those waiting are woken with its answer, and a place
  // keeps a name only when there was one to keep.
  const auto answered = [&](std::string name, bool keep_it) {
    {
      const std::lock_guard relock(mutex_);
      answer->name = std::move(name);
      answer->ready = true;
      if (place->answer == answer) {
        // Its life starts when the name service answered: a slow answer is used for the whole
        // time.
        if (keep_it) {
          place->found = now_();
        } else {
          place->answer.reset();
        }
      }
    }
    answered_.notify_all();
  };
  std::string name;
  try {
    name = look_up(address);
  } catch (...) {
    answered({}, false);
    throw;
  }
  answered(std::move(name), true);
  return answer->name;  // no one changes an answer once it is ready
}

std::string cached_peer_host_name(const platform::Endpoint& peer) {
  // Kept for the life of the process: detached client threads may still use it while it ends.
  static HostNameCache* const cache = new HostNameCache();
  HostNameCache::Address address = peer;
  address.port = 0;  // one name for every connection from the address
  return cache->name_of(
      address, [](const HostNameCache::Address& asked) { return platform::peer_host_name(asked); });
}

}  // namespace server
