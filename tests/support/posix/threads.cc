// Thread counts from /proc.
#include "tests/support/threads.h"

#include <fstream>
#include <string>

namespace test_support {

// Reads the thread count out of the text that the kernel publishes about a process.
long threads_in_process(long process_id) {
  std::ifstream status(process_id == 0 ? std::string("/proc/self/status")
                                       : "/proc/" + std::to_string(process_id) + "/status");
  const std::string field = "Threads:";
  // A status file that can't be opened yields no lines, so a process that has gone ends in -1 too.
  for (std::string line; std::getline(status, line);) {
    // stol skips the blank after the colon: "Threads:\t3" gives 3.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

long threads_at_rest() {
  std::thread([] {}).join();
  return threads_in_process();
}

}  // namespace test_support
