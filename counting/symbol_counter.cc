// The symbol counter: opens the named file, tallies the symbol block by block, reports.
#include "counting/symbol_counter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "counting/text_mode.h"
#include "platform/console.h"
#include "platform/unique_fd.h"

namespace counting {
namespace {

// Opens `name` for reading if it is a regular file. O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer, and O_NOCTTY keeps a terminal from becoming the server's; anything that
// is not a regular file is then refused before a single byte is read from it.
platform::UniqueFd open_regular_file(const char* name) {
  platform::UniqueFd file(::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return file;
}

// One read() into `block`, repeated only when a signal interrupted it.
ssize_t read_block(int fd, std::span<unsigned char> block) {
  for (;;) {
    ssize_t got = ::read(fd, block.data(), block.size());
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::int64_t count_symbol(NameBuffer& name_buffer, unsigned char symbol) {
  name_buffer.back() = '\0';  // the name is a zero-terminated text whatever the caller left
  const std::string_view name(name_buffer.data());

  platform::UniqueFd file = open_regular_file(name_buffer.data());
  if (!file) {
    char message[name_buffer_size];
    std::snprintf(message, sizeof message, "(Server)Can't open %s!", name_buffer.data());
    std::strcpy(name_buffer.data(), message);  // snprintf kept it shorter than the buffer
    return cant_open;
  }

  TextModeTally tally(symbol);
  unsigned char block[read_block_size];
  for (;;) {
    ssize_t got = read_block(file.get(), block);
    if (got <= 0) break;  // end of file, or a read error, which ends the data as well
    if (!tally.feed(std::span(block, static_cast<size_t>(got)))) break;
  }

  platform::log_line("(Server): file:%s, symbols = %" PRId64 "\n",
                     platform::escape_client_bytes(name).c_str(), tally.count());
  return tally.count();
}

}  // namespace counting
