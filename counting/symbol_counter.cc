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
#include <optional>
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
// Its size at the open is returned in `size`.
platform::UniqueFd open_regular_file(const char* name, off_t& size) {
  platform::UniqueFd file(::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return file;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  size = status.st_size;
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

std::int64_t count_symbol(NameBuffer& name_buffer, unsigned char symbol) {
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
  for (;;) {
    ssize_t got = read_block(file.get(), block);
    if (got <= 0) break;  // end of file, or a read error, which ends the data as well
    if (!tally.feed(block.first(static_cast<size_t>(got)))) break;
  }

  platform::log_line("(Server): file:%s, symbols = %" PRId64 "\n",
                     platform::escape_client_bytes(name).c_str(), tally.count());
  return tally.count();
}

}  // namespace counting
