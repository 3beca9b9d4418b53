// A cache of idle threads: each job runs on a thread of its own, taken from the idle ones when
// one is waiting, started anew only when none is.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace server {

// Runs each job it is given on a thread of its own, at once, without ever waiting for a thread to
// become free. A thread whose job has ended waits up to `idle_time` to be handed another job
// instead of ending, so that a server taking many short connections does not pay for starting a
// thread, and for handing its stack back to the system, on every one. At most
// `max_idle_threads` wait at a time; a thread that finds that many already waiting ends at once,
// and so does one whose `idle_time` passes without a job. The most recently idle thread is handed
// the next job: its stack is still in the CPU's caches, and the threads that wait longest are the
// ones left to expire, even while a trickle of jobs keeps coming.
//
// A Job is a move-only callable, `job()`, that throws nothing; it is moved to the thread that runs
// it. Any thread may call run(). The cache must outlive every thread it started: its destructor
// stops the idle ones and waits for the busy ones to finish their jobs. (The server keeps its
// cache for the life of the process and never destroys it.)
template <typename Job>
class ThreadCache {
 public:
  struct Limits {
    std::size_t max_idle_threads;
    std::chrono::milliseconds idle_time;
  };

  explicit ThreadCache(Limits limits) : limits_(limits) {
    // Going idle then never allocates, so it never fails.
    idle_.reserve(limits_.max_idle_threads);
  }

  ~ThreadCache() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    for (IdleThread* idle : idle_) {
      idle->job.reset();  // no job: end
      idle->handed.release();
    }
    idle_.clear();
    all_ended_.wait(lock, [this] { return live_threads_ == 0; });
  }

  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // Hands `job` to the most recently idle thread, or starts a new thread for it, moving it there.
  // Returns 0, or the system's error number when no thread was idle and none could be started:
  // the job then never runs, and stays with the caller as it was.
  int run(Job& job) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        IdleThread* idle = idle_.back();
        idle_.pop_back();
        idle->job.emplace(std::move(job));
        // Released under the lock, so that the thread, which takes the lock again before it can
        // end, never ends while its semaphore is still being released.
        idle->handed.release();
        return 0;
      }
      ++live_threads_;
    }
    ThreadStart start{this, std::move(job)};
    const int error = platform::start_detached_thread(start);
    if (error != 0) {
      job = std::move(start.job);
      std::lock_guard lock(mutex_);
      --live_threads_;
    }
    return error;
  }

 private:
  // A thread of the cache, as the cache sees it while the thread waits for a job. It lives on
  // the thread's own stack for the thread's whole life; it is in idle_ only while the thread waits.
  // Whoever takes it out of idle_ (under mutex_) writes its job and then releases `handed`, still
  // under mutex_; no job tells the thread to end.
  struct IdleThread {
    platform::Semaphore handed;
    std::optional<Job> job;
  };

  // What a new thread is started with: its cache and its first job.
  struct ThreadStart {
    ThreadCache* cache;
    Job job;
    void operator()() noexcept { cache->work(std::move(job)); }
  };

  // Runs `job`, then each job handed over while idle, until the thread's time is up.
  void work(Job job) noexcept {
    IdleThread self;
    // A thread whose semaphore the system could not make, or failed to wait on, can't be handed a
    // job safely: it ends after the one it has.
    bool can_be_handed_jobs = static_cast<bool>(self.handed);
    for (;;) {
      {
        // Destroyed before the thread waits: what a job owns (a connection's socket) is not kept
        // while its thread is idle.
        Job running = std::move(job);
        running();
      }
      {
        std::lock_guard lock(mutex_);
        if (closing_ || !can_be_handed_jobs || idle_.size() >= limits_.max_idle_threads) {
          return thread_ended();
        }
        idle_.push_back(&self);
      }
      if (!self.handed.try_acquire_for(limits_.idle_time)) {
        std::unique_lock lock(mutex_);
        const auto listed = std::find(idle_.begin(), idle_.end(), &self);
        if (listed != idle_.end()) {
          // Time is up and no one took this thread: it leaves the idle ones and ends.
          idle_.erase(listed);
          return thread_ended();
        }
        // Taken off the idle ones just as the wait timed out: the job was handed over, and the
        // semaphore released, before this thread got the lock. Take it and run the job (written
        // before the release, so it is there even should the system fail this wait).
        lock.unlock();
        can_be_handed_jobs = self.handed.acquire();
      }
      if (!self.job) {
        std::lock_guard lock(mutex_);
        return thread_ended();
      }
      job = std::move(*self.job);
      self.job.reset();
    }
  }

  // Counts a thread out; called under mutex_ as the thread's last touch of the cache.
  void thread_ended() {
    // Nothing of the cache is touched once the caller releases the lock: it may be destroyed then.
    if (--live_threads_ == 0 && closing_) all_ended_.notify_all();
  }

  const Limits limits_;
  std::mutex mutex_;
  std::vector<IdleThread*> idle_;  // most recently idle last; capacity reserved up front
  std::size_t live_threads_ = 0;
  bool closing_ = false;
  std::condition_variable all_ended_;
};

}  // namespace server
