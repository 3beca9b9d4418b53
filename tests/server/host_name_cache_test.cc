// The cache of reverse-lookup results: a name is used only for its own address and only for its
// life, failures are kept like names, and the cache holds a bounded number of addresses.
#include "server/host_name_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using server::HostNameCache;

constexpr std::uint32_t kept_address = 0x0A000001;   // 10.0.0.1
constexpr std::uint32_t other_address = 0x0A000002;  // 10.0.0.2
const HostNameCache::Clock::time_point start{std::chrono::hours(1)};

TEST(HostNameCache, UsesANameOnlyForItsAddressAndItsLife) {
  struct Case {
    const char* name;
    std::string kept_name;
    std::uint32_t asked_address;
    std::chrono::milliseconds asked_after;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"at once", "host.example", kept_address, 0ms, "host.example"},
      {"just before its life ends", "host.example", kept_address, 4999ms, "host.example"},
      {"once its life has ended", "host.example", kept_address, 5000ms, std::nullopt},
      {"long after", "host.example", kept_address, 60s, std::nullopt},
      {"another address", "host.example", other_address, 0ms, std::nullopt},
      {"no name is kept as the empty name", "", kept_address, 1s, ""},
      {"no name ends with its life too", "", kept_address, 5s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostNameCache cache(5s);
    cache.keep(kept_address, c.kept_name, start);
    EXPECT_EQ(cache.find(c.asked_address, start + c.asked_after), c.found);
  }
}

TEST(HostNameCache, ANameFoundAgainStartsItsLifeAgain) {
  HostNameCache cache(5s);
  cache.keep(kept_address, "old.example", start);
  cache.keep(kept_address, "new.example", start + 4s);
  EXPECT_EQ(cache.find(kept_address, start + 8s), "new.example");
  EXPECT_EQ(cache.find(kept_address, start + 9s), std::nullopt);
}

TEST(HostNameCache, HoldsAtMostItsCapacityGivingUpTheOldestFirst) {
  constexpr std::uint32_t first = 0x0A000000;
  HostNameCache cache(1h);  // no name expires here: only the bound makes room
  const auto host = [](std::uint32_t address) { return "h" + std::to_string(address); };
  for (std::uint32_t i = 0; i < server::host_name_cache_size; ++i) {
    cache.keep(first + i, host(first + i), start + std::chrono::seconds(i));
  }
  // The first address is found again: its own place takes the new name, no other place.
  const auto later = start + std::chrono::seconds(server::host_name_cache_size);
  cache.keep(first, host(first), later);
  // One address more than there are places: the one found longest ago (the second) gives way.
  const std::uint32_t newcomer = first + server::host_name_cache_size;
  cache.keep(newcomer, host(newcomer), later + 1s);

  const auto now = later + 2s;
  EXPECT_EQ(cache.find(first, now), host(first));
  EXPECT_EQ(cache.find(first + 1, now), std::nullopt);
  for (std::uint32_t i = 2; i < server::host_name_cache_size; ++i) {
    EXPECT_EQ(cache.find(first + i, now), host(first + i)) << "address " << i;
  }
  EXPECT_EQ(cache.find(newcomer, now), host(newcomer));
}

TEST(HostNameCache, ASmallerCapacityIsBoundToo) {
  HostNameCache cache(1h, 2);
  cache.keep(1, "one", start);
  cache.keep(2, "two", start + 1s);
  cache.keep(3, "three", start + 2s);
  EXPECT_EQ(cache.find(1, start + 3s), std::nullopt);
  EXPECT_EQ(cache.find(2, start + 3s), "two");
  EXPECT_EQ(cache.find(3, start + 3s), "three");
}

}  // namespace
