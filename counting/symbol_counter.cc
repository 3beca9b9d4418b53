// The symbol counter: opens the named file, tallies the symbol block by block, reports.
#include "counting/symbol_counter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "counting/text_mode.h"
#include "platform/console.h"
#include "platform/unique_fd.h"

namespace counting {
namespace {

// Opens `name` for reading if it is a regular file; its size at the open is returned in `size`.
//
// What the name is gets decided before anything opens it for reading, because for anything but a
// regular file the open itself does something: it arms a watchdog, toggles a serial port's lines,
// wakes a FIFO's writer that waits for a reader, and the close that follows rewinds a tape. An
// O_PATH descriptor only names the file (following symbolic links) and calls no driver's open;
// fstat on it tells a regular file from the rest. That same file is then opened for reading
// through its entry in /proc/self/fd, so no rename in between can put another file in its place.
// The open for reading has no O_NONBLOCK: a filesystem may honour it on a regular file and answer
// a read with EAGAIN, which would end the count early. O_NOCTTY is there so that no terminal can
// ever become the server's.
platform::UniqueFd open_regular_file(const char* name, off_t& size) {
  const platform::UniqueFd named(::open(name, O_PATH | O_CLOEXEC));
  if (!named) return {};
  struct stat named_status {};
  if (::fstat(named.get(), &named_status) != 0 || !S_ISREG(named_status.st_mode)) return {};
  size = named_status.st_size;

  char fd_path[sizeof "/proc/self/fd/" + std::numeric_limits<int>::digits10 + 1];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", named.get());
  platform::UniqueFd file(::open(fd_path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file || errno != ENOENT) return file;

  // /proc is not mounted (a bare container or chroot): the name is opened a second time. In the
  // moment between the two opens the name could be pointed at a device or a FIFO, so this open
  // is non-blocking, and the file it opens is counted only if it is the regular file looked at
  // above. The one thing left in that moment is the device's or FIFO's open itself.
  file = platform::UniqueFd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return file;
  struct stat opened_status {};
  if (::fstat(file.get(), &opened_status) != 0 || opened_status.st_dev != named_status.st_dev ||
      opened_status.st_ino != named_status.st_ino) {
    return {};
  }
  // Reads wait for their data from here on, for the reason given above.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags == -1 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return {};
  return file;
}

// A block of memory of its own mapping, returned to the system as soon as the count is done, so
// that a count over a large file leaves nothing resident behind in the thread or the heap.
class LargeBlock {
 public:
  explicit LargeBlock(std::size_t size) noexcept
      : data_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)),
        size_(size) {}
  ~LargeBlock() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  explicit operator bool() const noexcept { return data_ != MAP_FAILED; }
  std::span<unsigned char> span() const noexcept {
    return {static_cast<unsigned char*>(data_), size_};
  }

 private:
  void* data_;
  std::size_t size_;
};

// One read() into `block`, repeated only when a signal interrupted it.
ssize_t read_block(int fd, std::span<unsigned char> block) {
  for (;;) {
    ssize_t got = ::read(fd, block.data(), block.size());
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::int64_t count_symbol(NameBuffer& name_buffer, unsigned char symbol,
                          const StillWanted& still_wanted) {
  name_buffer.back() = '\0';  // the name is a zero-terminated text whatever the caller left
  const std::string_view name(name_buffer.data());

  off_t size = 0;
  platform::UniqueFd file = open_regular_file(name_buffer.data(), size);
  if (!file) {
    char message[name_buffer_size];
    std::snprintf(message, sizeof message, "(Server)Can't open %s!", name_buffer.data());
    std::strcpy(name_buffer.data(), message);  // snprintf kept it shorter than the buffer
    return cant_open;
  }

  unsigned char small_block[small_block_size];
  std::span<unsigned char> block(small_block);
  std::optional<LargeBlock> large_block;
  if (static_cast<std::uintmax_t>(size) > small_block_size) {
    // Reading is sequential; the kernel may read ahead further. The hint is only advice.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    large_block.emplace(static_cast<std::size_t>(
        std::min<std::uintmax_t>(static_cast<std::uintmax_t>(size), large_block_size)));
    if (*large_block) block = large_block->span();  // else the small block does the work, slower
  }

  TextModeTally tally(symbol);
  bool abandoned = false;
  std::size_t read_since_asked = 0;
  for (;;) {
    ssize_t got = read_block(file.get(), block);
    if (got <= 0) break;  // end of file, or a read error, which ends the data as well
    if (!tally.feed(block.first(static_cast<size_t>(got)))) break;
    read_since_asked += static_cast<size_t>(got);
    if (read_since_asked >= still_wanted_interval && still_wanted) {
      read_since_asked = 0;
      if (!still_wanted()) {
        abandoned = true;
        break;
      }
    }
  }

  platform::log_line("(Server): file:%s, symbols = %" PRId64 "\n",
                     platform::escape_client_bytes(name).c_str(), tally.count());
  return abandoned ? count_abandoned : tally.count();
}

}  // namespace counting
