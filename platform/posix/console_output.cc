// Log lines to descriptor 1, as they are: a line ends with a line feed.
#include "platform/console_output.h"

#include <errno.h>
#include <unistd.h>

namespace platform {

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

}  // namespace platform
