// The cache of reverse-lookup results: a name is used only for its own address and only for its
// life, failures are kept like names, and the cache holds a bounded number of addresses.
#include "server/host_name_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <latch>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Many connections from one address at once, while its name is being looked up slowly, make one
// query: those that come while it runs wait for its answer, whether a name or none, and those that
// come after it use the name it kept.
TEST(HostNameCache, LooksAnAddressUpOnceForConnectionsThatArriveTogether) {
  struct Case {
    const char* name;
    std::string answer;
  };
  const Case cases[] = {
      {"a name", "host.example"},
      {"no name", ""},
  };
  constexpr int connections = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostNameCache cache;
    std::atomic<int> queries{0};
    const auto slow_name_service = [&](std::uint32_t) {
      ++queries;
      std::this_thread::sleep_for(300ms);
      return c.answer;
    };
    std::latch all_started(connections);
    std::vector<std::string> names(connections);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
      threads.emplace_back([&, i] {
        all_started.arrive_and_wait();
        names[i] = cache.name_of(kept_address, slow_name_service);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(queries, 1);
    for (const std::string& name : names) EXPECT_EQ(name, c.answer);
  }
}

// A lookup that is waited for: it tells when it has begun, and answers once let go.
class HeldLookUp {
 public:
  explicit HeldLookUp(std::string answer) : answer_(std::move(answer)) {}
  std::string operator()(std::uint32_t) {
    begun_.set_value();
    let_go_.get_future().wait();
    return answer_;
  }
  void wait_until_begun() { begun_.get_future().wait(); }
  void let_go() { let_go_.set_value(); }

 private:
  std::string answer_;
  std::promise<void> begun_;
  std::promise<void> let_go_;
};

// A place held by a running lookup is never given to another address: with every place held, the
// other addresses are looked up without the cache, each time, and the held place still gets its
// answer.
TEST(HostNameCache, NeverGivesAwayThePlaceOfARunningLookup) {
  HostNameCache cache(1h, 1);
  HeldLookUp held("one");
  std::string first_name;
  std::thread first([&] { first_name = cache.name_of(kept_address, std::ref(held)); });
  held.wait_until_begun();

  int queries = 0;
  const auto counted = [&queries](std::uint32_t) {
    ++queries;
    return std::string("two");
  };
  EXPECT_EQ(cache.name_of(other_address, counted), "two");
  EXPECT_EQ(cache.name_of(other_address, counted), "two");
  EXPECT_EQ(queries, 2);

  held.let_go();
  first.join();
  EXPECT_EQ(first_name, "one");
  EXPECT_EQ(cache.name_of(kept_address, counted), "one");
  EXPECT_EQ(queries, 2);
}

// A lookup that throws keeps nothing: the next connection from that address asks again.
TEST(HostNameCache, KeepsNothingForALookupThatThrows) {
  HostNameCache cache;
  const auto throwing = [](std::uint32_t) -> std::string { throw std::bad_alloc(); };
  EXPECT_THROW(cache.name_of(kept_address, throwing), std::bad_alloc);
  int queries = 0;
  EXPECT_EQ(cache.name_of(kept_address,
                          [&queries](std::uint32_t) {
                            ++queries;
                            return std::string("host.example");
                          }),
            "host.example");
  EXPECT_EQ(queries, 1);
}

}  // namespace
