// Files opened for counting: only regular files on a disk, read block by block from one thread
// or at given offsets from several; and the large blocks they are read into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/unique_handle.h"

#include "platform/system_error.h"

namespace platform {

// The system's handle of an open file, whatever its type there (an int, or a HANDLE); the
// invalid handle is -1 on both.
using NativeFile = std::intptr_t;
inline constexpr NativeFile invalid_file = -1;

// Closes a file handle; the one place that does.
void close_file(NativeFile handle) noexcept;

// How a File closes its handle.
struct FileHandleTraits {
  using Handle = NativeFile;
  static constexpr NativeFile invalid = invalid_file;
  static void close(NativeFile handle) noexcept { close_file(handle); }
};

// A file open for reading, owned by exactly one object and closed when that owner goes away (see
// UniqueHandle). Reads at an offset (read_at) may come from several threads at once; sequential
// reads (read_next) from one thread at a time.
using File = UniqueHandle<FileHandleTraits>;

// Why an open for counting gave no file.
enum class OpenFailure : unsigned char {
  system_error,           // a call of the system's failed: OpenedFile::error says how
  not_a_regular_file,     // a folder, a device, a FIFO, a socket, a name of no local disk
  outside_served_folder,  // open_regular_file_beneath only
};

// A regular file opened for counting, and its size at the open; or why there is none.
struct OpenedFile {
  File file;
  std::uintmax_t size = 0;
  // The system makes the file's data up as it is read (the files of /proc, /sys and their kin on
  // Linux): its size says nothing about what it holds, /proc/self/pagemap has size 0 and reads as
  // hundreds of GiB, and some never end. Such a file is opened so that no read of it waits for data
  // not made yet: that read fails instead, which ends the data.
  bool generated = false;
  // With an invalid file: why, and for OpenFailure::system_error the system's error.
  OpenFailure failure = OpenFailure::system_error;
  SystemError error;
};

// Opens the file `name` (a zero-terminated name exactly as the client sent it; a relative name
// against the working directory) for reading, if it is a regular file; else returns an invalid
// File and why (OpenFailure::not_a_regular_file for what is turned away). Nothing but a regular
// file is ever opened for reading: a directory, a device, a FIFO, a socket or a pipe is turned away
// without any driver's open running (on Linux, by what the name leads to; on Windows, by the name
// itself: only a plain name of a file on a local disk is opened, never a device name, a name of
// another machine, or one of the system's own namespaces). The open of a regular file waits only
// where the system makes every reader wait (on Linux, while another program's write lease on the
// file is being broken, at most /proc/sys/fs/lease-break-time). Another program may go on writing,
// renaming or removing the file while it is counted. (On Windows, a range of the file that another
// program has locked fails to read, which ends the data there, as any read error does.)
[[nodiscard]] OpenedFile open_regular_file(const char* name);

// Opens the file that `file` has open once more, for reading: the same file, whatever its name
// now points to. Each handle has its own read-ahead, so each range of a count read through its
// own is seen by the system as one sequential read. An invalid File when that can't be done.
[[nodiscard]] File open_again_for_reading(const File& file);

// Tells the system that `file` will be read from start to end, so it may read ahead further.
// Only advice.
void advise_sequential(const File& file) noexcept;

// The first bytes of the file `name`, up to `most` of them, when it is a regular file on a disk,
// which reads the same each time; or why they can't be read. Anything else (a pipe such as
// /dev/stdin, a FIFO, a terminal, a device), whose open or reading may wait for ever or read
// something else each time, is turned away without any read and without waiting: on Linux before
// any open for reading, as open_regular_file looks at a name; on Windows before the first read.
struct FileStart {
  std::string bytes;
  bool folder = false;   // `name` is a folder
  bool regular = false;  // `name` is a regular file on a disk: the only kind read
  SystemError error;     // when its number is not 0: the open's or a read's error
};
[[nodiscard]] FileStart read_file_start(const char* name, std::size_t most);

// One read of at most `block.size()` bytes from the file's position on, which moves on by as many:
// the bytes read, 0 at the end of the file, -1 on a read error.
[[nodiscard]] std::ptrdiff_t read_next(const File& file, std::span<unsigned char> block);

// One read of at most `block.size()` bytes from `offset`: the bytes read, 0 at the end of the file,
// -1 on a read error. Several threads may read through one File at once; the file's position
// after such reads is not to be relied on (read_next and read_at are not mixed on one File).
[[nodiscard]] std::ptrdiff_t read_at(const File& file, std::span<unsigned char> block,
                                     std::uintmax_t offset);

// A block of memory pages of its own, handed back to the system as soon as its owner is done with
// it, so that a count over a large file leaves nothing resident behind in the thread or the heap.
// A size of 0, or a failed allocation, gives an empty block.
class PageBlock {
 public:
  explicit PageBlock(std::size_t size) noexcept;
  ~PageBlock();
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::span<unsigned char> span() const noexcept { return {data_, data_ ? size_ : 0}; }

 private:
  unsigned char* data_;
  std::size_t size_;
};

}  // namespace platform
