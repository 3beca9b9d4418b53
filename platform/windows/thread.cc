// Detached threads and semaphores over the Windows thread calls.
#include "platform/thread.h"

#include <windows.h>

#include <process.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>

namespace platform {
namespace {

// What the new thread runs, carried from the starting thread to the started one.
struct ThreadStart {
  ThreadBody body;
  void* argument;
};

unsigned __stdcall run_thread(void* handed_start) {
  const ThreadStart start = *static_cast<ThreadStart*>(handed_start);
  delete static_cast<ThreadStart*>(handed_start);
  start.body(start.argument);
  return 0;
}

HANDLE& native_semaphore(unsigned char* storage) {
  return *std::launder(reinterpret_cast<HANDLE*>(storage));
}

}  // namespace

int start_detached_thread(ThreadBody body, void* argument) {
  std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{body, argument});
  if (!start) return ENOMEM;
  // _beginthreadex rather than CreateThread, so that the C runtime is set up for the new thread.
  const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, run_thread, start.get(), 0, nullptr);
  if (thread == 0) return errno;
  start.release();  // the new thread owns it now
  // Closing the handle detaches the thread: it runs on, and its resources go when it ends.
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 0;
}

std::chrono::nanoseconds thread_cpu_time() noexcept {
  FILETIME created, exited, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  // FILETIME counts in units of 100 ns.
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

Semaphore::Semaphore() noexcept {
  static_assert(sizeof(HANDLE) <= sizeof native_);
  const HANDLE semaphore = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  new (native_) HANDLE(semaphore);
  usable_ = semaphore != nullptr;  // the failure value here is NULL, not INVALID_HANDLE_VALUE
}

Semaphore::~Semaphore() {
  if (usable_) ::CloseHandle(native_semaphore(native_));
}

void Semaphore::release() noexcept {
  if (usable_) ::ReleaseSemaphore(native_semaphore(native_), 1, nullptr);
}

bool Semaphore::acquire() noexcept {
  // WAIT_FAILED is not a wake-up: the caller must not go on as if it had taken one.
  return usable_ && ::WaitForSingleObject(native_semaphore(native_), INFINITE) == WAIT_OBJECT_0;
}

bool Semaphore::try_acquire_for(std::chrono::milliseconds timeout) noexcept {
  const auto wait =
      static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
  return usable_ && ::WaitForSingleObject(native_semaphore(native_), wait) == WAIT_OBJECT_0;
}

}  // namespace platform
