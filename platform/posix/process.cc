// Process-wide settings on Linux: standard descriptors, SIGPIPE, the open-files limit, the CPUs
// the process may use.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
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

namespace {

// What the server makes of a signal it waits for: the table of docs/operations.md.
enum class SignalOutcome { stop, reload, same_stop, end_at_once };

SignalOutcome outcome_of(int signal, bool reloads, bool stopping, bool within_second_of_stop) {
  // A hang-up with a configuration file to read again is a reload (none once the server stops),
  // never a second signal; without one there is nothing to reload, and it means that the terminal
  // has gone: a stop.
  if (signal == SIGHUP && reloads)
    return stopping ? SignalOutcome::same_stop : SignalOutcome::reload;
  if (!stopping) return SignalOutcome::stop;
  // `timeout`, a terminal's Ctrl-C and a supervisor's stop may each send a signal to the server and
  // then to its process group: two signals close together are one request to stop. A second one
  // later says that the stop takes too long.
  return within_second_of_stop ? SignalOutcome::same_stop : SignalOutcome::end_at_once;
}

// Waits for one of the signals in `waited`, until `deadline` when there is one: the signal, or 0
// once the deadline has passed.
int next_signal(const sigset_t& waited,
                const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  for (;;) {
    if (!deadline) {
      int signal = 0;
      if (::sigwait(&waited, &signal) == 0) return signal;
      continue;
    }
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{
        .tv_sec = static_cast<time_t>(seconds.count()),
        .tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int signal = ::sigtimedwait(&waited, nullptr, &timeout);
    if (signal > 0) return signal;
    // EAGAIN: the deadline has passed (looked at again above); EINTR: tried again.
  }
}

}  // namespace

int handle_signals(StopRequest on_stop, ReloadRequest on_reload,
                   std::chrono::milliseconds stop_deadline) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGINT);
  // A hang-up the server was started with ignored (`nohup symbol-server &`) stays ignored: blocked
  // and waited for, it would be taken anyway, since a blocked signal is queued even when ignored.
  struct sigaction hang_up {};
  if (::sigaction(SIGHUP, nullptr, &hang_up) == 0 && hang_up.sa_handler != SIG_IGN) {
    sigaddset(&waited, SIGHUP);
  }
  // Blocked here, and so in every thread started from now on: they arrive for sigwait alone.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &waited, nullptr); error != 0) return error;
  try {
    std::thread([waited, on_stop, on_reload, stop_deadline] {
      std::optional<std::chrono::steady_clock::time_point> stop_asked;
      std::optional<std::chrono::steady_clock::time_point> deadline;
      for (;;) {
        const int signal = next_signal(waited, deadline);
        if (signal == 0) {
          // The stop has outlasted its deadline: its threads wait for something that may never
          // come (a log nobody reads). The stop was asked for, and ends so.
          ::_exit(0);
        }
        const auto now = std::chrono::steady_clock::now();
        switch (outcome_of(signal, on_reload != nullptr, stop_asked.has_value(),
                           stop_asked && now - *stop_asked < second_stop_signal_after)) {
          case SignalOutcome::reload:
            on_reload();
            break;
          case SignalOutcome::stop:
            stop_asked = now;
            deadline = now + stop_deadline;
            on_stop();
            break;
          case SignalOutcome::same_stop:
            break;
          case SignalOutcome::end_at_once:
            // As the signal's own action does, so that whoever sent it sees the process ended by
            // that signal.
            ::signal(signal, SIG_DFL);
            ::pthread_sigmask(SIG_UNBLOCK, &waited, nullptr);
            ::raise(signal);
            ::_exit(128 + signal);
        }
      }
    }).detach();
  } catch (const std::system_error& failure) {
    ::pthread_sigmask(SIG_UNBLOCK, &waited, nullptr);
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
