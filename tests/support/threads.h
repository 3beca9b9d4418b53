// Watching threads come and go: how many a process has, and waiting for a condition to hold.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// The threads of process `process_id` (this process when 0), as the system counts them; -1 where
// it doesn't say.
long threads_in_process(long process_id = 0);

// This process's threads, counted after a thread of its own has been started and joined: a
// sanitizer's runtime may start a thread of its own along with the process's first one, which would
// otherwise turn up in a later count.
long threads_at_rest();

// This process's threads as the tests' main counted them, before any test ran: the system's own
// (under wine, more than the one).
long threads_before_tests();
void count_threads_before_tests();

// Polls `check` every `poll_every` for up to ten seconds; true as soon as it holds.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds poll_every) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(poll_every);
  }
  return check();
}

}  // namespace test_support
