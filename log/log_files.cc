// The log files of a server without a console: the time before each line, the day's file that a
// start continues, a new file when one is full or a day begins, and the removal of the oldest.
#include "log/log_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/console_output.h"

namespace logging {
namespace {

// A file of the log, as its name tells: NAME-YYYYMMDD-NNN.log, or NAME-YYYYMMDD-hhmmss-mmm.log as
// earlier versions named a start's file.
struct LogFile {
  std::string day;  // "YYYYMMDD", the local day its lines were written
  int part;         // 1 for the day's first file, 2 for the next...; 0 for a start's file
  std::filesystem::path path;
  std::uintmax_t size;

  // Oldest first: by day, then as the day's files followed each other.
  bool operator<(const LogFile& other) const {
    return std::tie(day, part, path) < std::tie(other.day, other.part, other.path);
  }
};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD" from a time stamp "YYYY-MM-DD hh:mm:ss.mmm ".
std::string day_of(std::string_view stamp) {
  std::string day;
  for (const char c : stamp.substr(0, 10)) {
    if (c != '-') day += c;
  }
  return day;
}

// The day "YYYYMMDD" as a count of days, to tell how far apart two days are; nullopt for a
// date that is none (a name such as NAME-20261399-001.log).
std::optional<std::chrono::sys_days> day_number(std::string_view day) {
  if (day.size() != 8 || !all_digits(day)) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (const char c : day.substr(at, length)) value = value * 10 + (c - '0');
    return value;
  };
  const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(number(4, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(6, 2))}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

// The part numbers in names have this many digits at least, so that names sort as the files
// followed each other up to the 999th of a day (10 GB at the default size bound).
constexpr int part_digits = 3;

// How many files in a row a start or a cut tries to open before it gives up: each one that can't
// be opened (another program holds it for itself) is passed over for the day's next.
constexpr int max_open_tries = 10;

// The files of one log. Lines from every thread come here, so one lock keeps a line whole and
// orders the change from one file to the next; it is held only while a line is written.
class LogFiles {
 public:
  LogFiles(std::filesystem::path folder, std::string_view name, LogFileLimits limits,
           LogClock clock)
      : folder_(std::move(folder)),
        name_(name),
        limits_(limits),
        clock_(std::move(clock)),
        keeping_known_(!limits.wait_for_keeping) {}

  // Opens the file the log goes on in; 0, or the error that kept it from being opened.
  int start() {
    const std::lock_guard<std::mutex> locked(lock_);
    return open_file_of(day_of(clock_()));
  }

  void keep(int days, std::uintmax_t size) {
    const std::lock_guard<std::mutex> locked(lock_);
    limits_.keep_days = days;
    limits_.keep_size = size;
    keeping_known_ = true;
    remove_oldest();
  }

  void write(std::string_view lines) noexcept {
    try {
      const std::string stamp = clock_();
      std::string stamped;
      stamped.reserve(lines.size() + stamp.size() * 2);
      std::size_t at = 0;
      while (at < lines.size()) {
        const std::size_t end = lines.find('\n', at);
        stamped += stamp;
        if (end == std::string_view::npos) {
          stamped.append(lines.substr(at));
          break;
        }
        stamped.append(lines.substr(at, end - at));
        stamped += platform::text_line_end;
        at = end + 1;
      }
      const std::string day = day_of(stamp);
      const std::lock_guard<std::mutex> locked(lock_);
      // Only a later day begins a file: a line stamped just before another thread's line of the
      // next day, or after the clock was put back, goes on in the current file.
      if (day > day_) {
        open_file_of(day);
      } else if (size_ >= cut_size() || !file_.is_open()) {
        open_file_of(day_);
      }
      if (!file_.is_open()) return;
      // A write that failed (a full disk) loses its lines; the next one tries the same file again.
      file_.clear();
      file_.write(stamped.data(), static_cast<std::streamsize>(stamped.size()));
      file_.flush();
      size_ += stamped.size();
    } catch (...) {
      // No memory for the line: it is lost, as on a console that can't be written to.
    }
  }

 private:
  // Half the total at most, so that the file before the current one is still kept whole.
  std::uintmax_t cut_size() const { return std::min(limits_.file_size, limits_.keep_size / 2); }

  std::filesystem::path path_of(const std::string& day, int part) const {
    char number[16];
    std::snprintf(number, sizeof number, "%0*d", part_digits, part);
    return folder_ / (name_ + "-" + day + "-" + number + ".log");
  }

  // This log's files in its folder, oldest first; other files are none of its business, nor is a
  // name that can't be converted to this system's narrow characters. A folder that can't be read
  // ends the list there.
  std::vector<LogFile> log_files() const {
    std::vector<LogFile> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
      try {
        if (std::optional<LogFile> file = log_file(entry->path())) {
          std::error_code size_error;
          file->size = entry->file_size(size_error);
          if (size_error) file->size = 0;
          files.push_back(std::move(*file));
        }
      } catch (...) {
        // A name that can't be converted, or no memory for it: not counted.
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The file at `path` as a file of this log, or nullopt when it is none.
  std::optional<LogFile> log_file(const std::filesystem::path& path) const {
    const std::string file_name = path.filename().string();
    const std::string prefix = name_ + "-";
    if (!file_name.starts_with(prefix) || !file_name.ends_with(".log")) return std::nullopt;
    // "YYYYMMDD-NNN", or "YYYYMMDD-hhmmss-mmm"
    const std::string_view rest =
        std::string_view(file_name).substr(prefix.size(), file_name.size() - prefix.size() - 4);
    if (rest.size() < 10 || !all_digits(rest.substr(0, 8)) || rest[8] != '-') return std::nullopt;
    const std::string_view after_day = rest.substr(9);
    int part = 0;
    if (all_digits(after_day) && after_day.size() < 9) {
      part = std::stoi(std::string(after_day));
    } else if (!(after_day.size() == 10 && all_digits(after_day.substr(0, 6)) &&
                 after_day[6] == '-' && all_digits(after_day.substr(7)))) {
      return std::nullopt;
    }
    return LogFile{.day = std::string(rest.substr(0, 8)), .part = part, .path = path, .size = 0};
  }

  // Goes on in the last file of `day` while it has room, or begins the day's next one; then
  // removes what lies beyond the limits. 0 or the error of the first file that would not open.
  int open_file_of(const std::string& day) {
    file_.close();
    file_.clear();
    day_ = day;
    int part = 1;
    for (const LogFile& file : log_files()) {
      if (file.day != day || file.part < part) continue;
      part = file.size < cut_size() ? file.part : file.part + 1;
    }
    int first_error = 0;
    for (int tries = 0; tries < max_open_tries; ++tries, ++part) {
      current_ = path_of(day, part);
      errno = 0;
      file_.open(current_, std::ios::binary | std::ios::app);
      if (file_.is_open()) break;
      if (first_error == 0) first_error = errno != 0 ? errno : EIO;
      file_.clear();
    }
    if (!file_.is_open()) return first_error;
    std::error_code error;
    size_ = std::filesystem::file_size(current_, error);
    if (error) size_ = 0;
    remove_oldest();
    return 0;
  }

  // Removes the files of days more than keep_days before today, then the oldest until the others
  // and a full current file fit in keep_size. Never the current file; one that can't be removed
  // (another program holds it open) still counts, and is tried again at the next new file. Nothing
  // while the keeping in force is not yet known (LogFileLimits::wait_for_keeping).
  void remove_oldest() {
    if (!keeping_known_) return;
    const std::vector<LogFile> files = log_files();
    const std::optional<std::chrono::sys_days> today = day_number(day_of(clock_()));
    std::uintmax_t others_size = 0;
    for (const LogFile& file : files) {
      if (file.path != current_) others_size += file.size;
    }
    const std::uintmax_t room = limits_.keep_size - cut_size();
    for (const LogFile& file : files) {
      if (file.path == current_) continue;
      const std::optional<std::chrono::sys_days> day = day_number(file.day);
      const bool too_old = today && day && *today - *day > std::chrono::days{limits_.keep_days};
      if (!too_old && others_size <= room) continue;
      std::error_code error;
      if (std::filesystem::remove(file.path, error)) others_size -= file.size;
    }
  }

  std::mutex lock_;
  const std::filesystem::path folder_;
  const std::string name_;
  LogFileLimits limits_;
  const LogClock clock_;
  std::ofstream file_;
  std::filesystem::path current_;  // the file lines go to
  std::string day_;                // the day of the current file, "YYYYMMDD"
  std::uintmax_t size_ = 0;        // the current file's size
  bool keeping_known_;             // files may be removed: the keeping in force is known
};

// The log files the log goes to, or none. Swapped only while no other thread logs (at a service's
// start, and in tests).
std::atomic<LogFiles*> current_log_files{nullptr};

}  // namespace

int send_log_to_files(const std::filesystem::path& folder, std::string_view name,
                      LogFileLimits limits, LogClock clock) {
  auto files = std::make_unique<LogFiles>(folder, name, limits, std::move(clock));
  if (const int error = files->start(); error != 0) return error;
  delete current_log_files.exchange(files.release());
  return 0;
}

void keep_log_files(int days, int mib) {
  LogFiles* const files = current_log_files.load();
  if (files != nullptr) files->keep(days, static_cast<std::uintmax_t>(mib) << 20);
}

void send_log_to_standard_output() { delete current_log_files.exchange(nullptr); }

bool write_to_log_files(std::string_view lines) noexcept {
  LogFiles* const files = current_log_files.load();
  if (files == nullptr) return false;
  files->write(lines);
  return true;
}

}  // namespace logging
