// Thread counts from a snapshot of the system's threads (Windows).
#include "tests/support/threads.h"

#include <windows.h>

#include <tlhelp32.h>

namespace test_support {

// Counts threads by walking a snapshot of them and comparing owners.
long threads_in_process(long process_id) {
  const DWORD owner = process_id == 0 ? ::GetCurrentProcessId() : static_cast<DWORD>(process_id);
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  long count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == owner) ++count;
  }
  ::CloseHandle(snapshot);
  // A process id that owns no threads gives 0; -1 means the snapshot failed.
  return count;
}

long threads_at_rest() {
  std::thread([] {}).join();
  return threads_in_process();
}

}  // namespace test_support
