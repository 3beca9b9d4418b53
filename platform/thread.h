// Threads that run on their own (started, never joined), and the semaphore that hands one thread
// work from another.
#pragma once

#include <semaphore.h>

#include <chrono>

namespace platform {

// The body of a detached thread. Nothing may leave it by exception: that would end the process.
using ThreadBody = void (*)(void* argument) noexcept;

// Starts `body(argument)` on a new detached thread with the system's default stack size. Returns
// 0, or the system's error number when no thread could be started; `body` then never runs and
// `argument` stays with the caller.
int start_detached_thread(ThreadBody body, void* argument);

// A count that threads raise and take, waiting while it is zero. Raising it wakes one waiting
// thread with a single system call, and the woken thread needs no lock to go on. A semaphore
// may be destroyed as soon as the thread that took its last raise goes on: raising it is done
// with it by then.
class Semaphore {
 public:
  Semaphore() noexcept;
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void release() noexcept;
  // Takes one, waiting while there is none.
  void acquire() noexcept;
  // Takes one, waiting at most `timeout` for it; false if none came in that time.
  bool try_acquire_for(std::chrono::milliseconds timeout) noexcept;

 private:
  sem_t semaphore_;
};

}  // namespace platform
