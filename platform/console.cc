// The console log: one write() per line, and escaping of client-supplied bytes.
#include "platform/console.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// Writes all of `size` bytes, going on after a signal or a short write. A console that can't be
// written to loses the line; the server carries on.
void write_whole(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Room for every ordinary log line; longer ones are formatted on the heap instead.
constexpr size_t line_room = 1024;

}  // namespace

void log_line(const char* format, ...) {
  char line[line_room];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof line) {
    va_end(again);
    write_whole(STDOUT_FILENO, line, static_cast<size_t>(length));
    return;
  }
  std::string long_line(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(long_line.data(), long_line.size(), format, again);
  va_end(again);
  write_whole(STDOUT_FILENO, long_line.data(), static_cast<size_t>(length));
}

std::string escape_client_bytes(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      escaped += "\\x";
      escaped += hex_digits[byte >> 4];
      escaped += hex_digits[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace platform
