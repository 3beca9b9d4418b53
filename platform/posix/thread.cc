// Detached threads and semaphores over POSIX threads.
#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <memory>
#include <new>

namespace platform {
namespace {

sem_t* native_semaphore(unsigned char* storage) {
  return std::launder(reinterpret_cast<sem_t*>(storage));
}

// What the new thread runs, carried from the starting thread to the started one.
struct ThreadStart {
  ThreadBody body;
  void* argument;
};

void* run_thread(void* handed_start) {
  const ThreadStart start = *static_cast<ThreadStart*>(handed_start);
  delete static_cast<ThreadStart*>(handed_start);
  start.body(start.argument);
  return nullptr;
}

}  // namespace

int start_detached_thread(ThreadBody body, void* argument) {
  std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{body, argument});
  if (!start) return ENOMEM;
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error != 0) return error;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  error = ::pthread_create(&thread, &attributes, run_thread, start.get());
  ::pthread_attr_destroy(&attributes);
  if (error == 0) start.release();  // the new thread owns it now
  return error;
}

std::chrono::nanoseconds thread_cpu_time() noexcept {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

Semaphore::Semaphore() noexcept {
  static_assert(sizeof(sem_t) <= sizeof native_ && alignof(sem_t) <= alignof(std::max_align_t));
  usable_ = ::sem_init(new (native_) sem_t, 0, 0) == 0;
}

Semaphore::~Semaphore() {
  if (usable_) ::sem_destroy(native_semaphore(native_));
}

void Semaphore::release() noexcept {
  if (usable_) ::sem_post(native_semaphore(native_));
}

bool Semaphore::acquire() noexcept {
  if (!usable_) return false;
  while (::sem_wait(native_semaphore(native_)) != 0) {
    // A signal ends the wait early (EINTR): wait again. Any other error is the system's failure.
    if (errno != EINTR) return false;
  }
  return true;
}

bool Semaphore::try_acquire_for(std::chrono::milliseconds timeout) noexcept {
  // The deadline is on the system's clock, which someone may set meanwhile: the wait then ends
  // early or late by as much. What waits here can bear that (an idle thread that ends sooner or
  // later than planned), and sem_timedwait is the wait every threads library and race checker
  // knows; sem_clockwait on the monotonic clock is newer, and ThreadSanitizer does not see the
  // hand-over it makes, and reports races that are not there.
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  deadline.tv_sec += static_cast<time_t>(whole_seconds.count());
  deadline.tv_nsec += static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - whole_seconds).count());
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  if (!usable_) return false;
  for (;;) {
    if (::sem_timedwait(native_semaphore(native_), &deadline) == 0) return true;
    if (errno != EINTR) return false;  // ETIMEDOUT
  }
}

}  // namespace platform
