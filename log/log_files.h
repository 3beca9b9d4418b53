// A log kept in files instead of on standard output, for a server without a console (a service):
// each line with the local time before it, written whole, and its growth bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace logging {

struct LogFileLimits {
  std::uintmax_t file_size;  // a file that has reached this size is followed by a new one
  std::size_t kept_files;    // how many files are kept, the newest; older ones are removed
};

// A service's log: at most service_log_files files of about service_log_file_size each.
inline constexpr std::uintmax_t service_log_file_size = std::uintmax_t{10} << 20;  // 10 MiB
inline constexpr std::size_t service_log_files = 10;
inline constexpr LogFileLimits service_log_limits{service_log_file_size, service_log_files};

// From now on every log line (log_line, see console.h) goes to files in `folder`, which must
// exist, instead of to standard output: NAME-YYYYMMDD-hhmmss-mmm.log, named by the local time at
// which each was started, a new one at this call and whenever the current one has reached
// `limits.file_size`; then all but the newest (last written) `limits.kept_files` of them are
// removed (one that another program holds open stays until a later try). Each line starts with
// platform::log_time_stamp(), and the lines one log call brings are written with one write. Returns
// 0, or the C library's error number (errno) when the first file can't be made; the lines then
// still go to standard output. Each line ends as text lines end on this system
// (platform::text_line_end).
int send_log_to_files(const std::filesystem::path& folder, std::string_view name,
                      LogFileLimits limits);

// Log lines go to standard output again (for tests); the files are closed.
void send_log_to_standard_output();

// Writes `lines` (whole lines) to the log files, if send_log_to_files has sent the log there;
// false when it has not. For log_line and the held lines (console.h), which write to the console
// otherwise.
bool write_to_log_files(std::string_view lines) noexcept;

}  // namespace logging
