// A cache of idle threads: each job runs on a thread of its own, taken from the idle ones when
// one is waiting, started anew only when none is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace server {

// One job for a thread: `run(argument)`. It must not throw.
struct ThreadJob {
  void (*run)(void* argument) noexcept = nullptr;
  void* argument = nullptr;
};

// Runs each job it is given on a thread of its own, at once, without ever waiting for a thread to
// become free. A thread whose job has ended waits up to `idle_time` to be handed another job
// instead of ending, so that a server taking many short connections does not pay for starting a
// thread, and for handing its stack back to the system, on every one. At most
// `max_idle_threads` wait at a time; a thread that finds that many already waiting ends at once,
// and so does one whose `idle_time` passes without a job. The most recently idle thread is handed
// the next job: its stack is still in the CPU's caches, and the threads that wait longest are the
// ones left to expire.
//
// Any thread may call run(). The cache must outlive every thread it started: its destructor
// stops the idle ones and waits for the busy ones to finish their jobs. (The server keeps its
// cache for the life of the process and never destroys it.)
class ThreadCache {
 public:
  struct Limits {
    std::size_t max_idle_threads;
    std::chrono::milliseconds idle_time;
  };

  explicit ThreadCache(Limits limits);
  ~ThreadCache();
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // Hands `job` to the most recently idle thread, or starts a new thread for it. Returns 0, or the
  // system's error number when no thread was idle and none could be started: the job then never
  // runs, and whatever its argument owns stays with the caller.
  int run(ThreadJob job);

  // For tests and figures: threads waiting for a job now, and threads started so far.
  std::size_t idle_threads() const;
  std::uint64_t threads_started() const;

 private:
  // A thread of the cache, as the cache sees it while the thread waits for a job. It lives on
  // the thread's own stack for the thread's whole life; it is in idle_ only while the thread waits.
  // Whoever takes it out of idle_ (under mutex_) writes its job and then releases `handed`, still
  // under mutex_; a null job tells the thread to end.
  struct IdleThread {
    platform::Semaphore handed;
    ThreadJob job;
  };

  static void thread_body(void* start) noexcept;
  // Runs `job`, then each job handed over while idle, until the thread's time is up.
  void work(ThreadJob job) noexcept;
  // Counts a thread out; called under mutex_ as the thread's last touch of the cache.
  void thread_ended();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::vector<IdleThread*> idle_;  // most recently idle last; capacity reserved up front
  std::size_t live_threads_ = 0;
  std::uint64_t threads_started_ = 0;
  bool closing_ = false;
  std::condition_variable all_ended_;
};

}  // namespace server
