// Files opened for counting, over Windows file handles.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>

namespace platform {
namespace {

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// Other programs may read, write, rename and remove the file while it is counted: a count never
// blocks another program that writes the file.
constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reading is sequential (range by range), so the system may read ahead further. A name that turns
// out to be a named pipe connects to the program serving it: SECURITY_IDENTIFICATION lets that
// program learn who the server runs as, but never act as the server's account.
constexpr DWORD open_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// At most this much goes to one ReadFile, which takes a DWORD.
DWORD call_size(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

// True for a name that starts with two path separators: a UNC name (\\host\share\file), or one in
// the device namespaces (\\.\COM1, \\?\GLOBALROOT\...). Opening a UNC name makes Windows connect
// to that host over the network and sign in there with the server's own account, which a client
// could then capture or relay; and neither kind names a file on this machine's disks.
bool names_another_machine_or_a_device(const char* name) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return separator(name[0]) && separator(name[1]);
}

}  // namespace

void close_file(NativeFile handle) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// The name's bytes go to the system as the C runtime's fopen would hand them over: through the
// ANSI ("A") call, read in the process's ANSI code page, so that the names existing clients send
// open the files they always have. Names of other machines and of device namespaces are turned
// away before any open (see names_another_machine_or_a_device). Devices (NUL, CON, COM1, ...),
// pipes and directories can be opened under plain names too (a directory only with
// FILE_FLAG_BACKUP_SEMANTICS, which is not given), so what was opened is looked at before
// anything is read: only a file on a disk is counted.
OpenedFile open_regular_file(const char* name) {
  if (names_another_machine_or_a_device(name)) return {};
  const HANDLE handle = ::CreateFileA(name, GENERIC_READ, share_everything, nullptr, OPEN_EXISTING,
                                      open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  File file(reinterpret_cast<NativeFile>(handle));
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  const std::uintmax_t size =
      (std::uintmax_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  // Never `generated`: Windows has no file system whose files it makes up as they are read, and
  // what passes the checks above is a file on a disk, whose size is what it holds.
  return {std::move(file), size};
}

File open_again_for_reading(const File& file) {
  const HANDLE handle =
      ::ReOpenFile(handle_of(file), GENERIC_READ, share_everything, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<NativeFile>(handle));
}

void advise_sequential(const File&) noexcept {
  // Given once and for all when the file was opened (FILE_FLAG_SEQUENTIAL_SCAN).
}

std::ptrdiff_t read_next(const File& file, std::span<unsigned char> block) {
  DWORD got = 0;
  if (!::ReadFile(handle_of(file), block.data(), call_size(block.size()), &got, nullptr)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t read_at(const File& file, std::span<unsigned char> block, std::uintmax_t offset) {
  // On a handle opened for synchronous reading, the offset in OVERLAPPED makes this one read start
  // there; reads from several threads through one handle are each served whole.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(handle_of(file), block.data(), call_size(block.size()), &got, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

PageBlock::PageBlock(std::size_t size) noexcept : data_(nullptr), size_(size) {
  if (size == 0) return;
  data_ = static_cast<unsigned char*>(
      ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

PageBlock::~PageBlock() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace platform
