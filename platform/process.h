// Process-wide settings the server makes once at start, before it opens any socket, and what the
// process may use of the machine.
#pragma once

#include <chrono>
#include <span>
#include <string_view>

namespace platform {

// Opens /dev/null onto each of the standard descriptors 0 to 2 that the server was started
// without (`symbol-server <&- >&-`, as some supervisors start programs). Otherwise the first
// socket opened would take descriptor 1, and whoever is on the other end of it would receive the
// console log: other clients' addresses, file names and answers. Call before anything opens a
// descriptor. Returns 0, or the error that kept a closed one from being filled (ENOENT: a chroot
// or a bare container without /dev/null); the server must not start then. (Windows never hands a
// socket out as a standard handle: nothing to do there.)
[[nodiscard]] int fill_closed_standard_descriptors();

// A console that is a pipe whose reader has gone must not end the server: a log line written to
// it then fails (and is lost) instead of raising SIGPIPE, whose default action ends the process.
// (Windows raises no such signal: nothing to do there.)
void ignore_broken_pipes();

// What a stop asked for by a signal calls: returns at once, and the server ends gently.
using StopRequest = void (*)() noexcept;
// What a reload asked for by a signal calls: returns at once, and the server reads its
// configuration again.
using ReloadRequest = void (*)() noexcept;

// A second signal to stop ends the server at once only when it comes at least this long after the
// first; one sooner is the same request (sent to the server and again to its process group).
inline constexpr std::chrono::milliseconds second_stop_signal_after{1000};

// From now on the signals a server hears are taken on a thread of their own instead of ending the
// process, as the table in docs/operations.md says:
// - SIGTERM, SIGINT (systemctl stop, kill, Ctrl-C): the first calls `on_stop`, and the server
//   ends gently; another within second_stop_signal_after changes nothing, and one later ends the
//   process at once, as the signal's own action does;
// - SIGHUP: calls `on_reload` when there is one (a configuration file to read again), and is then
//   never taken as a second signal; without one it means that the terminal has gone, and is taken
//   as SIGTERM is. A server started with SIGHUP ignored (nohup) keeps ignoring it.
// A stop that has not ended the process `stop_deadline` after its first signal ends it there, with
// exit status 0, as asked: whatever its threads wait for then (a write to a console that nobody
// reads, a pipe never emptied, a terminal paused with Ctrl-S), their log lines are dropped.
// Call before any other thread starts: the threads started later leave the signals to that one.
// Returns 0, or the error that kept the thread from starting (the signals then end the process
// as they always did). (Windows: the console program ends at Ctrl-C as it always has, and the
// service hears its stop and reload from the service manager: nothing to do there.)
[[nodiscard]] int handle_signals(StopRequest on_stop, ReloadRequest on_reload,
                                 std::chrono::milliseconds stop_deadline);

// Raises the soft limit on open descriptors to the hard limit. Each connection holds a descriptor
// for as long as it stays open (in the server, and in a load generator holding thousands), and
// the usual soft limit of 1024 would turn connections away long before memory runs short; the
// hard limit is what the administrator allows. A failure changes nothing else. (Windows sets no
// such limit on handles: nothing to do there.)
void raise_open_files_limit();

// A console window in which the user selects text with the mouse (QuickEdit, on by default on
// Windows) holds every write to it until the selection ends, and with them every client at its next
// log line. So where standard input is a console, selecting with the mouse is turned off for that
// console. (Terminals on POSIX systems never hold a program's writes so: nothing to do there.)
void keep_console_from_pausing();

// How many CPUs this process may run on: those in the calling thread's affinity mask (the
// process's, on Windows), which every thread inherits from the process's start (`taskset`, `start
// /affinity` or a container's cpuset narrows it), not all the machine has. 1 when the system does
// not say.
[[nodiscard]] int usable_cores() noexcept;

// The arguments that ask a program for help on this system besides --help and -h: "/?" and "-?"
// on Windows, as its own programs take them; none elsewhere, where "/?" may name a file.
[[nodiscard]] std::span<const std::string_view> system_help_options() noexcept;

// True when standard error is a terminal, where a program may show progress that a file or pipe
// would only fill with noise.
[[nodiscard]] bool standard_error_is_terminal() noexcept;

}  // namespace platform
