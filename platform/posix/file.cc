// Files opened for counting, by name or beneath the served folder, over POSIX file descriptors
// (Linux).
#include "platform/file.h"
#include "platform/served_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
namespace {

int fd_of(const File& file) { return static_cast<int>(file.native()); }

// The file systems whose files the kernel makes up as they are read, by the magic number fstatfs
// gives for them: process and kernel state, kernel objects, debugging and tracing interfaces,
// security modules' and control groups' files, firmware variables. The number, unlike a name,
// holds wherever such a file system is mounted.
constexpr std::uint32_t generated_file_systems[] = {
    PROC_SUPER_MAGIC,   SYSFS_MAGIC,          DEBUGFS_MAGIC,        TRACEFS_MAGIC,
    SECURITYFS_MAGIC,   SELINUX_MAGIC,        SMACK_MAGIC,          AAFS_MAGIC,
    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,  BPF_FS_MAGIC,         PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,     BINFMTFS_MAGIC,       OPENPROM_SUPER_MAGIC, USBDEVICE_SUPER_MAGIC,
    XENFS_SUPER_MAGIC,  RDTGROUP_SUPER_MAGIC,
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
};

// Whether the file open as `fd` (an O_PATH descriptor will do) is on one of those file systems.
// When the system won't say, the file is taken as one on a disk.
bool on_generated_file_system(int fd) {
  struct statfs file_system {};
  if (::fstatfs(fd, &file_system) != 0) return false;
  const auto magic = static_cast<std::uint32_t>(file_system.f_type);
  for (const std::uint32_t generated : generated_file_systems) {
    if (magic == generated) return true;
  }
  return false;
}

// Opens the file that the descriptor `fd` names once more, for reading, through its entry in
// /proc/self/fd: the same file, whatever its name now points to, even if it has been renamed or
// removed. O_NOCTTY is there so that no terminal can ever become the server's. `extra_flags` is
// O_NONBLOCK for a generated file, whose reads then never wait for data not made yet (/proc/kmsg
// would wait for the kernel's next message); a file on a disk is opened without it, since a
// filesystem may honour it on a regular file and answer a read with EAGAIN, which would end the
// count early. Invalid, with errno set, when it fails (ENOENT: /proc is not there).
File open_fd_again(int fd, int extra_flags = 0) {
  char fd_path[sizeof "/proc/self/fd/" + std::numeric_limits<int>::digits10 + 1];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  const int reopened = ::open(fd_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags);
  return reopened >= 0 ? File(reopened) : File();
}

// The regular file opened, `file`, of `size` at the open.
OpenedFile opened_file(File file, std::uintmax_t size, bool generated) {
  OpenedFile opened;
  opened.file = std::move(file);
  opened.size = size;
  opened.generated = generated;
  return opened;
}

// The open failed for the errno value `number`.
OpenedFile open_failed(int number) {
  OpenedFile failed;
  failed.error = system_error(number);
  return failed;
}

// The name was turned away for what it leads to, or for where.
OpenedFile turned_away(OpenFailure why) {
  OpenedFile refused;
  refused.failure = why;
  return refused;
}

// What the name is gets decided before anything opens it for reading, because for anything but a
// regular file the open itself does something: it arms a watchdog, toggles a serial port's lines,
// wakes a FIFO's writer that waits for a reader, and the close that follows rewinds a tape. An
// O_PATH descriptor only names the file (following symbolic links) and calls no driver's open;
// fstat on it tells a regular file from the rest. That same file is then opened for reading
// through its entry in /proc/self/fd, so no rename in between can put another file in its place.
// `open_name(flags)` opens the name with those flags (a descriptor, or -1 with errno set), as
// open() by name or openat2() beneath a served folder.
template <typename OpenName>
OpenedFile open_regular(const OpenName& open_name) {
  const int named_fd = open_name(O_PATH | O_CLOEXEC);
  if (named_fd < 0) return open_failed(errno);
  const File named(named_fd);
  struct stat named_status {};
  if (::fstat(named_fd, &named_status) != 0) return open_failed(errno);
  if (!S_ISREG(named_status.st_mode)) return turned_away(OpenFailure::not_a_regular_file);
  const auto size = static_cast<std::uintmax_t>(named_status.st_size);
  const bool generated = on_generated_file_system(named_fd);

  File file = open_fd_again(named_fd, generated ? O_NONBLOCK : 0);
  if (file) return opened_file(std::move(file), size, generated);
  if (errno != ENOENT) return open_failed(errno);

  // /proc is not mounted (a bare container or chroot): the name is opened a second time. In the
  // moment between the two opens the name could be pointed at a device or a FIFO, so this open
  // is non-blocking, and the file it opens is counted only if it is the regular file looked at
  // above. The one thing left in that moment is the device's or FIFO's open itself.
  const int fd = open_name(O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return open_failed(errno);
  file = File(fd);
  struct stat opened_status {};
  if (::fstat(fd, &opened_status) != 0) return open_failed(errno);
  if (opened_status.st_dev != named_status.st_dev || opened_status.st_ino != named_status.st_ino) {
    return turned_away(OpenFailure::not_a_regular_file);  // not the regular file looked at
  }
  // Reads of a file on a disk wait for their data from here on, as open_fd_again explains.
  if (!generated) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return open_failed(errno);
  }
  return opened_file(std::move(file), size, generated);
}

// How often a lookup beneath the served folder is tried again when the kernel could not rule out
// that a rename made during it let `..` climb out (EAGAIN); past that the name is refused.
constexpr int beneath_tries = 8;

// openat2 beneath the folder open as `folder_fd`: `..` that would leave it, absolute names and
// absolute symbolic links fail with EXDEV, and /proc's magic links, which jump wherever their
// process is, with ELOOP. glibc 2.36 has no wrapper for it.
int open_beneath(int folder_fd, const char* relative_name, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int tries = 1;; ++tries) {
    const long fd = ::syscall(SYS_openat2, folder_fd, relative_name, &how, sizeof how);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || tries == beneath_tries) {
      return static_cast<int>(fd);
    }
  }
}

// The part of the absolute `name` below `folder_path` (absolute, resolved, with no `.`, `..` or
// empty component), matched whole component by whole component, with empty and `.` components of
// `name` passed over; "." for the folder itself; nullopt when `name` is not beneath it.
std::optional<std::string_view> below_folder(std::string_view folder_path, std::string_view name) {
  const auto next_component = [](std::string_view& path) {
    for (;;) {
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      const std::string_view component = path.substr(0, path.find('/'));
      path.remove_prefix(component.size());
      if (component != ".") return component;
    }
  };
  for (;;) {
    const std::string_view wanted = next_component(folder_path);
    if (wanted.empty()) break;
    if (next_component(name) != wanted) return std::nullopt;
  }
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name.empty() ? std::string_view(".") : name;
}

// The path the descriptor `fd` has open, as /proc/self/fd shows it; else `path` resolved by
// realpath. Empty, with errno set, when neither can say.
std::string resolved_path_of(int fd, const char* path) {
  char fd_path[sizeof "/proc/self/fd/" + std::numeric_limits<int>::digits10 + 1];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  std::string resolved(PATH_MAX, '\0');
  const ssize_t length = ::readlink(fd_path, resolved.data(), resolved.size());
  if (length > 0 && static_cast<std::size_t>(length) < resolved.size() && resolved[0] == '/') {
    resolved.resize(static_cast<std::size_t>(length));
    return resolved;
  }
  char* const real = ::realpath(path, nullptr);
  if (real == nullptr) return {};
  resolved = real;
  std::free(real);
  return resolved;
}

}  // namespace

void close_file(NativeFile handle) noexcept {
  // Not retried on EINTR: on Linux the descriptor is released even then, and a retry could close
  // a descriptor another thread has just opened.
  ::close(static_cast<int>(handle));
}

OpenedFile open_regular_file(const char* name) {
  return open_regular([name](int flags) { return ::open(name, flags); });
}

OpenedServedFolder open_served_folder(const char* path) {
  // O_PATH: the folder is only ever a starting point for lookups, never read.
  const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  File folder(fd);
  // Tried once here, so that a kernel without openat2 (before 5.6), or a sandbox that forbids it,
  // stops the start instead of refusing every name later.
  const int probe = open_beneath(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return {std::nullopt, errno};
  close_file(probe);
  std::string resolved = resolved_path_of(fd, path);
  if (resolved.empty()) return {std::nullopt, errno != 0 ? errno : ENOENT};
  std::string given = path[0] == '/' && resolved != path ? path : "";
  return {ServedFolder(std::move(folder), std::move(resolved), std::move(given)), 0};
}

std::string describe_served_folder_error(int error) {
  if (error == ENOSYS) {
    return "this system can't open a name beneath a folder in one step (openat2 needs Linux 5.6 "
           "or later, and no sandbox that forbids it)";
  }
  return std::strerror(error);
}

OpenedFile open_regular_file_beneath(const ServedFolder& served, const char* name) {
  std::string relative_name;
  if (name[0] == '/') {
    // Which of the folder's paths the name starts with decides nothing but what is left to open:
    // that rest is opened beneath the folder's descriptor all the same.
    std::optional<std::string_view> below = below_folder(served.path(), name);
    if (!below && !served.given_path().empty()) below = below_folder(served.given_path(), name);
    if (!below) return turned_away(OpenFailure::outside_served_folder);
    relative_name = *below;
    name = relative_name.c_str();
  }
  const int folder_fd = fd_of(served.folder());
  OpenedFile opened =
      open_regular([folder_fd, name](int flags) { return open_beneath(folder_fd, name, flags); });
  // openat2's own refusal of a name that leads out, which means nothing else beneath a folder.
  if (opened.failure == OpenFailure::system_error && opened.error.number == EXDEV) {
    return turned_away(OpenFailure::outside_served_folder);
  }
  return opened;
}

File open_again_for_reading(const File& file) { return open_fd_again(fd_of(file)); }

void advise_sequential(const File& file) noexcept {
  ::posix_fadvise(fd_of(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::ptrdiff_t read_next(const File& file, std::span<unsigned char> block) {
  for (;;) {
    const ssize_t got = ::read(fd_of(file), block.data(), block.size());
    if (got >= 0 || errno != EINTR) return got;
  }
}

FileStart read_file_start(const char* name, std::size_t most) {
  FileStart start;
  // Opened as a client's name is (open_regular), so that a FIFO without a writer, a terminal or a
  // device is never opened for reading: its open or its reads could wait for ever.
  const OpenedFile opened = open_regular_file(name);
  if (!opened.file) {
    if (opened.failure == OpenFailure::system_error) {
      start.error = opened.error;
    } else {
      struct stat status {};
      start.folder = ::stat(name, &status) == 0 && S_ISDIR(status.st_mode);
    }
    return start;
  }
  start.regular = true;
  const File& file = opened.file;
  start.bytes.resize(most);
  std::size_t size = 0;
  while (size < most) {
    const std::ptrdiff_t got =
        read_next(file, {reinterpret_cast<unsigned char*>(start.bytes.data()) + size, most - size});
    if (got < 0) start.error = system_error(errno);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  start.bytes.resize(size);
  return start;
}

std::ptrdiff_t read_at(const File& file, std::span<unsigned char> block, std::uintmax_t offset) {
  for (;;) {
    const ssize_t got =
        ::pread(fd_of(file), block.data(), block.size(), static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

PageBlock::PageBlock(std::size_t size) noexcept : data_(nullptr), size_(size) {
  if (size == 0) return;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) data_ = static_cast<unsigned char*>(mapped);
}

PageBlock::~PageBlock() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace platform
