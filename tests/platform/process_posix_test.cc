// What the process may use of the machine.
#include "platform/process.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Narrowed to a few CPUs, on a thread of its own so that the test's own thread keeps its mask.
TEST(UsableCores, CountsOnlyTheCpusTheAffinityMaskAllows) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  for (const int narrowed_to : {1, 2}) {
    if (CPU_COUNT(&allowed) < narrowed_to) continue;
    SCOPED_TRACE(std::to_string(narrowed_to) + " CPUs");
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0; CPU_COUNT(&narrowed) < narrowed_to; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &narrowed);
    }
    int usable = 0;
    std::thread([&] {
      if (::sched_setaffinity(0, sizeof narrowed, &narrowed) == 0)
        usable = platform::usable_cores();
    }).join();
    EXPECT_EQ(usable, narrowed_to);
  }
}

}  // namespace
