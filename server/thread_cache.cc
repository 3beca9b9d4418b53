// The idle-thread cache: hand-over to the most recently idle thread, or a new thread.
#include "server/thread_cache.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/thread.h"

namespace server {
namespace {

// What a new thread is started with: its cache and its first job.
struct ThreadStart {
  ThreadCache* cache;
  ThreadJob job;
};

}  // namespace

ThreadCache::ThreadCache(Limits limits) : limits_(limits) {
  // Going idle then never allocates, so it never fails.
  idle_.reserve(limits_.max_idle_threads);
}

ThreadCache::~ThreadCache() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (IdleThread* idle : idle_) {
    idle->job = {};  // no job: end
    idle->handed.release();
  }
  idle_.clear();
  all_ended_.wait(lock, [this] { return live_threads_ == 0; });
}

int ThreadCache::run(ThreadJob job) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      IdleThread* idle = idle_.back();
      idle_.pop_back();
      idle->job = job;
      // Released under the lock, so that the thread, which takes the lock again before it can
      // end, never ends while its semaphore is still being released.
      idle->handed.release();
      return 0;
    }
    ++live_threads_;
    ++threads_started_;
  }
  int error = ENOMEM;
  if (auto* start = new (std::nothrow) ThreadStart{this, job}) {
    error = platform::start_detached_thread(thread_body, start);
    if (error != 0) delete start;
  }
  if (error != 0) {
    std::lock_guard lock(mutex_);
    --live_threads_;
    --threads_started_;
  }
  return error;
}

void ThreadCache::thread_body(void* handed_start) noexcept {
  const ThreadStart start = *static_cast<ThreadStart*>(handed_start);
  delete static_cast<ThreadStart*>(handed_start);
  start.cache->work(start.job);
}

void ThreadCache::work(ThreadJob job) noexcept {
  IdleThread self;
  // A thread whose semaphore the system could not make, or failed to wait on, can't be handed a
  // job safely: it ends after the one it has.
  bool can_be_handed_jobs = static_cast<bool>(self.handed);
  for (;;) {
    job.run(job.argument);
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
    job = self.job;
    if (job.run == nullptr) {
      std::lock_guard lock(mutex_);
      return thread_ended();
    }
  }
}

void ThreadCache::thread_ended() {
  // Nothing of the cache is touched once the caller releases the lock: it may be destroyed then.
  if (--live_threads_ == 0 && closing_) all_ended_.notify_all();
}

std::size_t ThreadCache::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::uint64_t ThreadCache::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_started_;
}

}  // namespace server
