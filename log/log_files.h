// A log kept in files instead of on standard output, for a server without a console (a service):
// each line with the local time before it, written whole, in files of one day that each start
// continues, and its history kept by age and total size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/log_time.h"

namespace logging {

struct LogFileLimits {
  // A file that has reached this size (or half of keep_size, if less) is followed by the next.
  std::uintmax_t file_size;
  // Files of a day more than this many days before today are removed.
  int keep_days;
  // The files together stay within this size: the oldest are removed to make room for the next.
  std::uintmax_t keep_size;
  // Nothing is removed until keep_log_files gives the keeping in force: a service opens its log
  // before it reads its settings, and the history they ask to keep must not go before they are
  // read (with the built-in 30 days, a start would remove files a 90-day setting keeps).
  bool wait_for_keeping = false;
};

// A service's log: files of about service_log_file_size each, kept service_log_keep_days days and
// service_log_keep_mib MiB together unless its settings say otherwise (keep_log_files).
inline constexpr std::uintmax_t service_log_file_size = std::uintmax_t{10} << 20;  // 10 MiB
inline constexpr int service_log_keep_days = 30;
inline constexpr int service_log_keep_mib = 100;
inline constexpr LogFileLimits service_log_limits{
    .file_size = service_log_file_size,
    .keep_days = service_log_keep_days,
    .keep_size = std::uintmax_t{service_log_keep_mib} << 20,
    .wait_for_keeping = true};

// The local time as each line starts with it, "YYYY-MM-DD hh:mm:ss.mmm "; its date names the file
// the line goes to. platform::log_time_stamp, or a test's own clock.
using LogClock = std::function<std::string()>;

// From now on every log line (log_line, see console.h) goes to files in `folder`, which must
// exist, instead of to standard output: NAME-YYYYMMDD-NNN.log, the NNNth file (001, 002, ...) of
// the local day YYYYMMDD, so that names sort as the files were written. A start continues the
// day's last file; a new one begins when the current one has reached its size bound
// (`limits.file_size`), and with the first line of a new day. At this call and at each new file
// (with `limits.wait_for_keeping`, only from keep_log_files on), the files of days more than
// `limits.keep_days` before today are removed, then the oldest ones
// until the others and a full current file fit in `limits.keep_size`; one that another program
// holds open stays until a later try. Files of this log named by the time a start began
// (NAME-YYYYMMDD-hhmmss-mmm.log, as earlier versions named them) are removed by the same rules, as
// the first of their day. Each line starts with clock(), and the lines one log call brings are
// written with one write; each ends as text lines end on this system (platform::text_line_end).
// Returns 0, or the C library's error number (errno) when no file can be opened; the lines then
// still go to standard output.
[[nodiscard]] int send_log_to_files(const std::filesystem::path& folder, std::string_view name,
                                    LogFileLimits limits,
                                    LogClock clock = platform::log_time_stamp);

// The log files are kept `days` days and `mib` MiB together from now on, in place of the limits
// send_log_to_files was given, for a service that reads its settings after its log has started
// (at its start, and again at each reload); what lies beyond them is removed now. Nothing while the
// log goes to standard output.
void keep_log_files(int days, int mib);

// Log lines go to standard output again (for tests); the files are closed.
void send_log_to_standard_output();

// Writes `lines` (whole lines) to the log files, if send_log_to_files has sent the log there;
// false when it has not. For log_line and the held lines (console.h), which write to the console
// otherwise, and for what a service alone must keep in its log (its standard error goes nowhere).
[[nodiscard]] bool write_to_log_files(std::string_view lines) noexcept;

}  // namespace logging
