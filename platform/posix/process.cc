// Process-wide settings on Linux: standard descriptors, SIGPIPE, the open-files limit, the CPUs
// the process may use.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <system_error>
#include <thread>

namespace platform {

int fill_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, since those below it are open by now.
    const int null_device = ::open("/dev/null", O_RDWR);
    if (null_device < 0) return errno;
    if (null_device != fd) {
      const int error = ::dup2(null_device, fd) < 0 ? errno : 0;
      ::close(null_device);
      if (error != 0) return error;
    }
  }
  return 0;
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::span<const std::string_view> system_help_options() noexcept { return {}; }

int stop_gently_on_signals(StopRequest on_stop) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked here, and so in every thread started from now on: they arrive for sigwait alone.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); error != 0) {
    return error;
  }
  try {
    std::thread([stop_signals, on_stop] {
      int signal = 0;
      while (::sigwait(&stop_signals, &signal) != 0) {
      }
      on_stop();
      while (::sigwait(&stop_signals, &signal) != 0) {
      }
      // The second ends the process as the signal's own action does, so that whoever sent it
      // sees the process ended by that signal.
      ::signal(signal, SIG_DFL);
      ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
      ::raise(signal);
      ::_exit(128 + signal);
    }).detach();
  } catch (const std::system_error& failure) {
    ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return failure.code().value();
  }
  return 0;
}

void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void keep_console_from_pausing() {
  // A terminal never holds a program's writes while the user selects text in it.
}

int usable_cores() noexcept {
  // The mask is asked for in sets of growing size: on a machine with more CPUs than a cpu_set_t
  // holds (1024), the smaller sets are refused with EINVAL.
  constexpr int most_cpus_asked = 1 << 16;
  for (int cpus = CPU_SETSIZE; cpus <= most_cpus_asked; cpus *= 2) {
    cpu_set_t* const mask = CPU_ALLOC(cpus);
    if (mask == nullptr) return 1;
    const std::size_t mask_size = CPU_ALLOC_SIZE(cpus);
    const int result = ::sched_getaffinity(0, mask_size, mask);
    const int failure = errno;
    const int count = result == 0 ? CPU_COUNT_S(mask_size, mask) : 0;
    CPU_FREE(mask);
    if (result == 0) return count > 0 ? count : 1;
    if (failure != EINVAL) return 1;
  }
  return 1;
}

bool standard_error_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace platform
