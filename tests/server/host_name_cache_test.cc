// The cache of reverse-lookup results: a name is used only for its own address and only for its
// life, failures are kept like names, and the cache holds a bounded number of addresses.
#include "server/host_name_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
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

#include "tests/support/sockets.h"

namespace {

using namespace std::chrono_literals;
using server::HostNameCache;
using Clock = HostNameCache::Clock;

// The IPv4 address `bits` (0x0A000001: 10.0.0.1) as the cache keeps addresses.
HostNameCache::Address ipv4(std::uint32_t bits) { return test_support::ipv4_endpoint(bits, 0); }

constexpr std::uint32_t kept_address = 0x0A000001;   // 10.0.0.1
constexpr std::uint32_t other_address = 0x0A000002;  // 10.0.0.2
const Clock::time_point start{std::chrono::hours(1)};
// What the name service answers where a test doesn't say.
const std::string looked_up_name = "looked-up.example";

// A cache whose clock stands still but for the test moving it, and a name service that answers
// at once (or after a time on that clock) and counts the questions it was asked.
class CacheOnTestClock {
 public:
  explicit CacheOnTestClock(std::chrono::milliseconds life,
                            std::size_t capacity = server::host_name_cache_size)
      : cache_(life, capacity, [this] { return now_; }) {}

  // The name the cache gives for `address` at `when`; should it ask the name service, that
  // answers `answer` after `answer_takes`.
  std::string name_of(std::uint32_t address, Clock::time_point when,
                      const std::string& answer = looked_up_name,
                      Clock::duration answer_takes = {}) {
    now_ = when;
    return cache_.name_of(ipv4(address), [&](const HostNameCache::Address&) {
      ++queries_;
      now_ += answer_takes;
      return answer;
    });
  }
  int queries() const { return queries_; }

 private:
  Clock::time_point now_;
  int queries_ = 0;
  HostNameCache cache_;
};

TEST(HostNameCache, UsesANameOnlyForItsAddressAndItsLife) {
  struct Case {
    const char* name;
    std::string kept_name;
    std::uint32_t asked_address;
    std::chrono::milliseconds asked_after;
    std::optional<std::string> kept;  // the name the cache gives without asking, if any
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
    CacheOnTestClock cache(5s);
    cache.name_of(kept_address, start, c.kept_name);
    EXPECT_EQ(cache.name_of(c.asked_address, start + c.asked_after),
              c.kept.value_or(looked_up_name));
    EXPECT_EQ(cache.queries(), c.kept ? 1 : 2);
  }
}

TEST(HostNameCache, ANameFoundAgainStartsItsLifeAgain) {
  CacheOnTestClock cache(5s);
  cache.name_of(kept_address, start, "old.example");
  EXPECT_EQ(cache.name_of(kept_address, start + 5s, "new.example"), "new.example");
  EXPECT_EQ(cache.name_of(kept_address, start + 9s), "new.example");
  EXPECT_EQ(cache.queries(), 2);
  EXPECT_EQ(cache.name_of(kept_address, start + 10s), looked_up_name);
}

// A name's life starts when the name service answered: a slow answer is used for the whole life.
TEST(HostNameCache, ANamesLifeStartsWhenTheNameServiceAnswers) {
  CacheOnTestClock cache(5s);
  cache.name_of(kept_address, start, "slow.example", 3s);
  EXPECT_EQ(cache.name_of(kept_address, start + 7999ms), "slow.example");
  EXPECT_EQ(cache.queries(), 1);
  EXPECT_EQ(cache.name_of(kept_address, start + 8s), looked_up_name);
}

TEST(HostNameCache, HoldsAtMostItsCapacityGivingUpTheOldestFirst) {
  constexpr std::uint32_t first = 0x0A000000;
  const auto host = [](std::uint32_t address) { return "h" + std::to_string(address); };
  // The first address's name is found a second before the others', so that only its life has
  // ended when it is asked for again.
  CacheOnTestClock cache(10s);
  cache.name_of(first, start, host(first));
  for (std::uint32_t i = 1; i < server::host_name_cache_size; ++i) {
    cache.name_of(first + i, start + 1s + std::chrono::milliseconds(i), host(first + i));
  }
  // The first address is looked up again: its own place takes the new name, no other place.
  const auto later = start + 10s;
  EXPECT_EQ(cache.name_of(first, later, "again.example"), "again.example");
  // One address more than there are places: the one found longest ago (the second) gives way.
  const std::uint32_t newcomer = first + server::host_name_cache_size;
  cache.name_of(newcomer, later, host(newcomer));

  const int queries = cache.queries();
  EXPECT_EQ(cache.name_of(first, later), "again.example");
  for (std::uint32_t i = 2; i < server::host_name_cache_size; ++i) {
    EXPECT_EQ(cache.name_of(first + i, later), host(first + i)) << "address " << i;
  }
  EXPECT_EQ(cache.name_of(newcomer, later), host(newcomer));
  EXPECT_EQ(cache.queries(), queries);
  EXPECT_EQ(cache.name_of(first + 1, later), looked_up_name);
}

TEST(HostNameCache, ASmallerCapacityIsBoundToo) {
  CacheOnTestClock cache(1h, 2);
  cache.name_of(1, start, "one");
  cache.name_of(2, start + 1s, "two");
  cache.name_of(3, start + 2s, "three");
  EXPECT_EQ(cache.name_of(2, start + 3s), "two");
  EXPECT_EQ(cache.name_of(3, start + 3s), "three");
  EXPECT_EQ(cache.queries(), 3);
  EXPECT_EQ(cache.name_of(1, start + 3s), looked_up_name);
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
    const auto slow_name_service = [&](const HostNameCache::Address&) {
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
        names[i] = cache.name_of(ipv4(kept_address), slow_name_service);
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
  std::string operator()(const HostNameCache::Address&) {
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
  std::thread first([&] { first_name = cache.name_of(ipv4(kept_address), std::ref(held)); });
  held.wait_until_begun();

  int queries = 0;
  const auto counted = [&queries](const HostNameCache::Address&) {
    ++queries;
    return std::string("two");
  };
  EXPECT_EQ(cache.name_of(ipv4(other_address), counted), "two");
  EXPECT_EQ(cache.name_of(ipv4(other_address), counted), "two");
  EXPECT_EQ(queries, 2);

  held.let_go();
  first.join();
  EXPECT_EQ(first_name, "one");
  EXPECT_EQ(cache.name_of(ipv4(kept_address), counted), "one");
  EXPECT_EQ(queries, 2);
}

// A lookup that throws keeps nothing: the next connection from that address asks again.
TEST(HostNameCache, KeepsNothingForALookupThatThrows) {
  HostNameCache cache;
  const auto throwing = [](const HostNameCache::Address&) -> std::string {
    throw std::bad_alloc();
  };
  EXPECT_THROW(cache.name_of(ipv4(kept_address), throwing), std::bad_alloc);
  int queries = 0;
  EXPECT_EQ(cache.name_of(ipv4(kept_address),
                          [&queries](const HostNameCache::Address&) {
                            ++queries;
                            return std::string("host.example");
                          }),
            "host.example");
  EXPECT_EQ(queries, 1);
}

}  // namespace
