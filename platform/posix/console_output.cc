// Log lines to descriptor 1, as they are: a line ends with a line feed; and whether descriptors
// 1 and 2 are the journal's.
#include "platform/console_output.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Whether descriptor `fd` is the connection JOURNAL_STREAM names.
bool leads_to_journal(int fd) noexcept {
  const char* journal_stream = ::getenv("JOURNAL_STREAM");
  struct stat file {};
  return journal_stream != nullptr && ::fstat(fd, &file) == 0 &&
         journal_stream_names(journal_stream, static_cast<std::uint64_t>(file.st_dev),
                              static_cast<std::uint64_t>(file.st_ino));
}

}  // namespace

const std::string_view text_line_end = "\n";

void write_console_line(std::string_view line) noexcept {
  const char* data = line.data();
  std::size_t size = line.size();
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool is_journal(StandardStream stream) noexcept {
  static const bool output = leads_to_journal(STDOUT_FILENO);
  static const bool error = leads_to_journal(STDERR_FILENO);
  return stream == StandardStream::output ? output : error;
}

}  // namespace platform
