// Process-wide settings on Windows, where most of what POSIX systems need has nothing to do.
#include "platform/process.h"

#include <windows.h>

#include <bit>
#include <cstdint>

namespace platform {

int fill_closed_standard_descriptors() {
  // Sockets on Windows are never standard handles: a server started without standard output
  // can't hand its console log to a client's connection, and its log lines are simply lost.
  return 0;
}

void ignore_broken_pipes() {
  // Windows raises no signal for a pipe without a reader: the write fails, and that is all.
}

std::span<const std::string_view> system_help_options() noexcept {
  static constexpr std::string_view windows_help_options[] = {"/?", "-?"};
  return windows_help_options;
}

int handle_signals(StopRequest, ReloadRequest, std::chrono::milliseconds) {
  // The console program ends at Ctrl-C, as it always has; the service hears its stop from the
  // service manager (service.h).
  return 0;
}

void raise_open_files_limit() {
  // Windows sets no per-process limit on socket and file handles that a program could raise.
}

void keep_console_from_pausing() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) {
    return;  // not a console: a file, a pipe, or none
  }
  // Without ENABLE_EXTENDED_FLAGS the console ignores what the mode says of QuickEdit. A failure
  // leaves selecting on, as it was.
  ::SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~DWORD{ENABLE_QUICK_EDIT_MODE});
}

int usable_cores() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int count = std::popcount(static_cast<std::uint64_t>(process_mask));
  if (count > 0) return count;
  // Both masks are zero when the process's threads run in several processor groups (machines with
  // more than 64 CPUs): then every CPU of every group is the process's to use.
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<int>(all) : 1;
}

bool standard_error_is_terminal() noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace platform
