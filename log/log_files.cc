// The log files of a server without a console: the time before each line, a new file when one is
// full, and the removal of the oldest.
#include "log/log_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console_output.h"
#include "platform/log_time.h"

namespace logging {
namespace {

// The files of one log. Lines from every thread come here, so one lock keeps a line whole and
// orders the change from one file to the next; it is held only while a line is written.
class LogFiles {
 public:
  LogFiles(std::filesystem::path folder, std::string_view name, LogFileLimits limits)
      : folder_(std::move(folder)), name_(name), limits_(limits) {}

  // Starts a new file; 0, or the error that kept it from being made.
  int start() {
    const std::lock_guard<std::mutex> locked(lock_);
    return start_next_file();
  }

  void write(std::string_view lines) noexcept {
    try {
      const std::string stamp = platform::log_time_stamp();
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
      const std::lock_guard<std::mutex> locked(lock_);
      if (size_ >= limits_.file_size || !file_.is_open()) start_next_file();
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
  // The time stamp "YYYY-MM-DD hh:mm:ss.mmm " as it names a file: "YYYYMMDD-hhmmss-mmm".
  static std::string file_time(const std::string& stamp) {
    std::string digits;
    for (const char c : stamp) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 6) + "-" + digits.substr(14);
  }

  // How many milliseconds a new file waits for a name of its own (the clock may have been put
  // back past an older file's time); then it takes that time's name with a number.
  static constexpr int max_name_tries = 100;

  bool is_log_file(const std::string& file_name) const {
    return file_name.size() > name_.size() + 5 && file_name.starts_with(name_ + "-") &&
           file_name.ends_with(".log");
  }

  int start_next_file() {
    file_.close();
    file_.clear();
    // Each file has a name of its own, later than the last: a file started within the same
    // millisecond as the one before waits for the next. (Files last written within the same second
    // are told apart by their names when the oldest are removed.)
    std::filesystem::path path;
    std::error_code error;
    for (int tries = 0;; ++tries) {
      path = folder_ / (name_ + "-" + file_time(platform::log_time_stamp()) + ".log");
      if (!std::filesystem::exists(path, error)) break;
      if (tries == max_name_tries) {
        path.replace_filename(name_ + "-" + file_time(platform::log_time_stamp()) + "_" +
                              std::to_string(tries) + ".log");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    errno = 0;
    file_.open(path, std::ios::binary | std::ios::app);
    size_ = 0;
    if (!file_.is_open()) return errno != 0 ? errno : EIO;
    remove_oldest();
    return 0;
  }

  // Removes all but the newest kept_files files of this log: newest by the time they were last
  // written, which, unlike their names in local time, never goes back an hour in the autumn.
  void remove_oldest() {
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      if (!is_log_file(entry.path().filename().string())) continue;
      files.emplace_back(entry.last_write_time(error), entry.path());  // then by name
    }
    if (files.size() <= limits_.kept_files) return;
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i + limits_.kept_files < files.size(); ++i) {
      std::filesystem::remove(files[i].second, error);
    }
  }

  std::mutex lock_;
  const std::filesystem::path folder_;
  const std::string name_;
  const LogFileLimits limits_;
  std::ofstream file_;
  std::uintmax_t size_ = 0;
};

// The log files the log goes to, or none. Swapped only while no other thread logs (at a service's
// start, and in tests).
std::atomic<LogFiles*> current_log_files{nullptr};

}  // namespace

int send_log_to_files(const std::filesystem::path& folder, std::string_view name,
                      LogFileLimits limits) {
  auto files = std::make_unique<LogFiles>(folder, name, limits);
  if (const int error = files->start(); error != 0) return error;
  delete current_log_files.exchange(files.release());
  return 0;
}

void send_log_to_standard_output() { delete current_log_files.exchange(nullptr); }

bool write_to_log_files(std::string_view lines) noexcept {
  LogFiles* const files = current_log_files.load();
  if (files == nullptr) return false;
  files->write(lines);
  return true;
}

}  // namespace logging
