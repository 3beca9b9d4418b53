// Files opened for counting, over Windows file handles.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows/local_file_name.h"

namespace platform {
namespace {

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

// Other programs may read, write, rename and remove the file while it is counted: a count never
// blocks another program that writes the file.
constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reading is sequential (range by range), so the system may read ahead further. Should a name
// ever lead to a named pipe after all, the open connects to the program serving it:
// SECURITY_IDENTIFICATION lets that program learn who the server runs as, but never act as the
// server's account.
constexpr DWORD open_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// At most this much goes to one ReadFile, which takes a DWORD.
DWORD call_size(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// True for the console's own names, CONIN$ and CONOUT$, as the last part of a full name (in any
// case, with or without an extension or stream): CreateFile opens the console for them, and
// GetFullPathName does not make them device names everywhere.
bool names_the_console(const std::wstring& full_name) {
  const std::size_t last_separator = full_name.find_last_of(L"\\/");
  std::wstring last =
      full_name.substr(last_separator == std::wstring::npos ? 0 : last_separator + 1);
  last = last.substr(0, last.find_first_of(L".:"));
  while (!last.empty() && last.back() == L' ') last.pop_back();
  for (wchar_t& c : last) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return last == L"CONIN$" || last == L"CONOUT$";
}

// `name` read in the ANSI code page, as CreateFileA reads it.
std::wstring read_as_the_open_does(const char* name) {
  const int wide_size = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (wide_size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), wide_size);
  wide.pop_back();  // the terminating zero
  return wide;
}

}  // namespace

bool is_local_disk_file_name(const char* name) {
  // Two separators: a UNC name or a device namespace. Opening a UNC name makes Windows connect to
  // that host over the network and sign in there with the server's own account, which a client
  // could then capture or relay.
  if (is_separator(name[0]) && is_separator(name[1])) return false;
  // \??\ hands the rest of the name to the object manager as it is: drives, pipes, other machines
  // (\??\UNC\...) and devices, none of it read as an ordinary name.
  if (is_separator(name[0]) && name[1] == '?' && name[2] == '?' && is_separator(name[3])) {
    return false;
  }
  // The wide call, since the ANSI one makes no full name longer than MAX_PATH, which a relative
  // name in a deep folder may have.
  const std::wstring wide_name = read_as_the_open_does(name);
  if (wide_name.empty()) return false;
  std::wstring full_name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide_name.c_str(), static_cast<DWORD>(full_name.size()),
                                            full_name.data(), nullptr);
    if (length == 0) return false;
    if (length < full_name.size()) {
      full_name.resize(length);
      break;
    }
    full_name.resize(length);  // the room needed, with the terminating zero
  }
  // Only a name on a drive letter goes on: a device came back as \\.\NAME, and anything else
  // starting with two separators reaches past this machine's disks.
  const auto is_drive_letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  const bool on_a_drive = full_name.size() >= 3 && is_drive_letter(full_name[0]) &&
                          full_name[1] == L':' && full_name[2] == L'\\';
  return on_a_drive && !names_the_console(full_name);
}

void close_file(NativeFile handle) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// The name's bytes go to the system as the C runtime's fopen would hand them over: through the
// ANSI ("A") calls, read in the process's ANSI code page, so that the names existing clients send
// open the files they always have. Whether the name is that of a file on a local disk is decided
// from the name before any open (is_local_disk_file_name): opening a device is itself an action (a
// serial port's lines change, a pipe's server sees a client), so nothing but a plain local name
// ever reaches CreateFileA. What was opened is still looked at before anything is read, in case
// the name led elsewhere after all: only a file on a disk is counted, never a directory (which
// opens only with FILE_FLAG_BACKUP_SEMANTICS, not given here).
OpenedFile open_regular_file(const char* name) {
  if (!is_local_disk_file_name(name)) return {};
  // The name as it came, which the system makes into the same full name: the full name itself can
  // be longer than the MAX_PATH characters an ANSI call takes, where a relative name is not.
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
