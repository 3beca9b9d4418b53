// The idle-thread cache: every job runs once on a thread of its own, idle threads are handed the
// next job, bounded, and expire, also while a job is being handed to them.
#include "server/thread_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/threads.h"

namespace {

using namespace std::chrono_literals;
using test_support::threads_at_rest;
using test_support::threads_in_process;

// Polls `check` every millisecond for up to ten seconds.
template <typename Check>
bool eventually(Check check) {
  return test_support::eventually(check, 1ms);
}

// A job that marks its own slot; a slot marked twice or never shows a job lost or run again. It
// also tells which thread ran it, when asked to.
struct MarkJob {
  std::atomic<int>* slot;
  std::atomic<int>* done;
  std::thread::id* ran_on = nullptr;

  void operator()() noexcept {
    if (ran_on != nullptr) *ran_on = std::this_thread::get_id();
    slot->fetch_add(1);
    done->fetch_add(1);
  }
};
using ThreadCache = server::ThreadCache<MarkJob>;

// Runs `count` marking jobs through `cache` from `producers` threads at once, pausing after each
// hand-over for a random time below `max_pause` (none for 0). Returns how often each job ran.
std::vector<int> run_marking_jobs(ThreadCache& cache, int producers, int count,
                                  std::chrono::microseconds max_pause) {
  std::vector<std::atomic<int>> slots(static_cast<size_t>(producers * count));
  std::vector<MarkJob> jobs;
  std::atomic<int> done{0}, refused{0};
  for (auto& slot : slots) jobs.push_back({&slot, &done});
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      std::mt19937 random(static_cast<unsigned>(p));
      for (int i = 0; i < count; ++i) {
        MarkJob job = jobs[static_cast<size_t>(p * count + i)];
        if (cache.run(job) != 0) ++refused;
        if (max_pause.count() > 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(random() % max_pause.count()));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(eventually([&] { return done.load() == producers * count; }))
      << done.load() << " of " << producers * count << " jobs done";
  std::vector<int> runs;
  for (auto& slot : slots) runs.push_back(slot.load());
  return runs;
}

TEST(ThreadCache, HandsEachJobToTheIdleThreadInsteadOfStartingOne) {
  ThreadCache cache({.max_idle_threads = 4, .idle_time = 10s});
  std::atomic<int> slot{0}, done{0};
  // Each job is new memory, written just before its hand-over (as a connection is): the idle
  // thread must see it whole (which ThreadSanitizer checks, when it is on).
  std::vector<std::unique_ptr<std::thread::id>> ran_on;
  for (int i = 1; i <= 200; ++i) {
    ran_on.push_back(std::make_unique<std::thread::id>());
    MarkJob job{&slot, &done, ran_on.back().get()};
    ASSERT_EQ(cache.run(job), 0);
    ASSERT_TRUE(eventually([&] { return done.load() == i; }));
  }
  EXPECT_EQ(slot.load(), 200);
  // One job at a time: a thread is started only for a job that comes while every thread there is
  // still on its way back from the job before, which a busy machine makes happen now and then, not
  // for each job. A cache that started a thread for each job would show 200 threads (none ends
  // within its idle time).
  std::set<std::thread::id> threads;
  for (const auto& id : ran_on) threads.insert(*id);
  EXPECT_LE(threads.size(), 10u);
}

TEST(ThreadCache, RunsEveryJobExactlyOnceUnderLoad) {
  struct Case {
    const char* name;
    ThreadCache::Limits limits;
    int producers;
    int jobs_each;
    std::chrono::microseconds max_pause;
  };
  const Case cases[] = {
      {"jobs as fast as they come", {.max_idle_threads = 8, .idle_time = 1s}, 4, 5000, 0us},
      // Idle threads expire about as often as they are handed a job: the hand-over races the
      // end of the wait again and again.
      {"expiring while handed a job", {.max_idle_threads = 2, .idle_time = 1ms}, 2, 1500, 2000us},
      {"expiring at once", {.max_idle_threads = 2, .idle_time = 0ms}, 2, 1500, 50us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadCache cache(c.limits);
    const long threads_before = threads_at_rest();
    const std::vector<int> runs = run_marking_jobs(cache, c.producers, c.jobs_each, c.max_pause);
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "job " << i;
    // Every job done, at most the bound of threads stays idle.
    EXPECT_TRUE(eventually([&] {
      return threads_in_process() <= threads_before + static_cast<long>(c.limits.max_idle_threads);
    })) << threads_in_process()
        << " threads, " << threads_before << " before";
  }
}

// Jobs that wait at a gate until the test opens it, so that many threads are busy at once.
struct GateJob {
  std::atomic<bool>* gate;
  std::atomic<int>* waiting;
  void operator()() noexcept {
    waiting->fetch_add(1);
    while (!gate->load()) std::this_thread::sleep_for(1ms);
  }
};

TEST(ThreadCache, KeepsAtMostItsBoundIdleAndLetsThemExpire) {
  constexpr int busy = 12;
  constexpr size_t max_idle = 3;
  struct Case {
    const char* name;
    std::chrono::milliseconds idle_time;
    size_t idle_at_last;  // how many idle threads stay, in the end, while the cache lives
  };
  const Case cases[] = {{"surplus threads end", 60s, max_idle}, {"idle threads expire", 200ms, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Thread counts are compared as at most: a thread of an earlier test may still be ending.
    const long threads_before = threads_at_rest();
    std::atomic<bool> gate{false};
    std::atomic<int> waiting{0};
    GateJob job{&gate, &waiting};
    server::ThreadCache<GateJob> cache({.max_idle_threads = max_idle, .idle_time = c.idle_time});
    for (int i = 0; i < busy; ++i) {
      GateJob handed = job;
      ASSERT_EQ(cache.run(handed), 0);
    }
    // Every job runs at once, on a thread of its own.
    ASSERT_TRUE(eventually([&] { return waiting.load() == busy; }));
    gate = true;
    EXPECT_TRUE(eventually([&] {
      return threads_in_process() <= threads_before + static_cast<long>(c.idle_at_last);
    })) << threads_in_process()
        << " threads, " << threads_before << " before";
  }
}

TEST(ThreadCache, DestroyedWhileThreadsAreBusyOrIdleItWaitsForEveryOne) {
  std::atomic<int> finished{0};
  struct SlowJob {
    std::atomic<int>* finished;
    void operator()() noexcept {
      std::this_thread::sleep_for(50ms);
      finished->fetch_add(1);
    }
  };
  const long threads_before = threads_at_rest();
  {
    server::ThreadCache<SlowJob> cache({.max_idle_threads = 2, .idle_time = 60s});
    for (int i = 0; i < 4; ++i) {
      SlowJob job{&finished};
      ASSERT_EQ(cache.run(job), 0);
    }
    // Two of the four stay idle.
    ASSERT_TRUE(eventually(
        [&] { return finished.load() == 4 && threads_in_process() <= threads_before + 2; }));
    for (int i = 0; i < 3; ++i) {
      SlowJob job{&finished};
      ASSERT_EQ(cache.run(job), 0);
    }
  }
  EXPECT_EQ(finished.load(), 7);
  // Idle threads were told to end, without waiting out their minute.
  EXPECT_TRUE(eventually([&] { return threads_in_process() <= threads_before; }));
}

}  // namespace
