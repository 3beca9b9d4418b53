// Threads that run on their own (started, never joined) with the work they are given, the semaphore
// that hands one thread work from another, and the CPU time a thread has used.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace platform {

// The body of a detached thread. Nothing may leave it by exception: that would end the process.
using ThreadBody = void (*)(void* argument) noexcept;

// Starts `body(argument)` on a new detached thread with the system's default stack size. Returns
// 0, or the system's error number when no thread could be started; `body` then never runs and
// `argument` stays with the caller.
[[nodiscard]] int start_detached_thread(ThreadBody body, void* argument);

// Starts `work()` on a new detached thread, which takes `work` over (it is moved there). Returns 0,
// or the system's error number when no thread could be started: `work` then never runs and stays
// with the caller as it was. `work` is a move-only callable that throws nothing.
template <typename Work>
[[nodiscard]] int start_detached_thread(Work& work) {
  std::unique_ptr<Work> moved(new (std::nothrow) Work(std::move(work)));
  if (!moved) return ENOMEM;
  const ThreadBody run = [](void* argument) noexcept {
    const std::unique_ptr<Work> owned(static_cast<Work*>(argument));
    (*owned)();
  };
  const int error = start_detached_thread(run, moved.get());
  if (error != 0) {
    work = std::move(*moved);
    return error;
  }
  moved.release();  // the new thread owns it now
  return 0;
}

// The CPU time the calling thread has used so far (in user and kernel mode), not the time it
// waited for a CPU or for data. A system call on Linux: not to be asked after every small step.
[[nodiscard]] std::chrono::nanoseconds thread_cpu_time() noexcept;

// A count that threads raise and take, waiting while it is zero. Raising it wakes one waiting
// thread with a single system call, and the woken thread needs no lock to go on. release() may
// still touch the semaphore after the thread it woke has gone on: whoever destroys one must know
// that the last release() has returned (the thread cache releases under a lock that the woken
// thread takes before its semaphore can go).
class Semaphore {
 public:
  Semaphore() noexcept;
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False when the system could not make the semaphore (it is short of handles or memory): such a
  // semaphore never wakes anyone, and its owner must not wait on it.
  explicit operator bool() const noexcept { return usable_; }

  void release() noexcept;
  // Takes one, waiting while there is none. False only when the system failed the wait itself:
  // then nothing was taken, and the semaphore is not to be relied on any more.
  [[nodiscard]] bool acquire() noexcept;
  // Takes one, waiting at most `timeout` for it; false if none came in that time, or if the system
  // failed the wait.
  [[nodiscard]] bool try_acquire_for(std::chrono::milliseconds timeout) noexcept;

 private:
  // The system's semaphore, kept in place so that this header needs no system header: a sem_t on
  // POSIX systems, a HANDLE on Windows. Each implementation checks that it fits.
  alignas(std::max_align_t) unsigned char native_[32];
  bool usable_ = false;
};

}  // namespace platform
