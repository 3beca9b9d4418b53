// Files opened for counting, by name or beneath the served folder, over Windows file handles.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/served_folder.h"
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

// True for names that start as a UNC name, a device namespace or the object namespace, which are
// never opened (see is_local_disk_file_name).
bool names_another_namespace(const char* name) {
  // Two separators: a UNC name or a device namespace. Opening a UNC name makes Windows connect to
  // that host over the network and sign in there with the server's own account, which a client
  // could then capture or relay.
  if (is_separator(name[0]) && is_separator(name[1])) return true;
  // \??\ hands the rest of the name to the object manager as it is: drives, pipes, other machines
  // (\??\UNC\...) and devices, none of it read as an ordinary name.
  return is_separator(name[0]) && name[1] == '?' && name[2] == '?' && is_separator(name[3]);
}

// The full name GetFullPathName makes of `wide_name` when that is a name on a drive letter and not
// the console's; else empty. A device comes back as \\.\NAME, and anything else starting with two
// separators reaches past this machine's disks.
std::wstring local_disk_full_name(const std::wstring& wide_name) {
  // The wide call, since the ANSI one makes no full name longer than MAX_PATH, which a relative
  // name in a deep folder may have.
  std::wstring full_name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(wide_name.c_str(), static_cast<DWORD>(full_name.size()),
                                            full_name.data(), nullptr);
    if (length == 0) return {};
    if (length < full_name.size()) {
      full_name.resize(length);
      break;
    }
    full_name.resize(length);  // the room needed, with the terminating zero
  }
  const auto is_drive_letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  const bool on_a_drive = full_name.size() >= 3 && is_drive_letter(full_name[0]) &&
                          full_name[1] == L':' && full_name[2] == L'\\';
  if (!on_a_drive || names_the_console(full_name)) return {};
  return full_name;
}

// The name was turned away for what it names, or for where.
OpenedFile turned_away(OpenFailure why) {
  OpenedFile refused;
  refused.failure = why;
  return refused;
}

// The open failed for the GetLastError() value `number`.
OpenedFile open_failed(DWORD number) {
  OpenedFile failed;
  failed.error = system_error(static_cast<int>(number));
  return failed;
}

// CreateFile failed with `error` for a name whose attributes are now `attributes`. A folder fails
// with ERROR_ACCESS_DENIED, since it opens only with FILE_FLAG_BACKUP_SEMANTICS: its attributes
// tell it apart, and they only sort the error, never decide an open.
OpenedFile open_failed(DWORD error, DWORD attributes) {
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return turned_away(OpenFailure::not_a_regular_file);
  }
  return open_failed(error);
}

// What open_regular_file and open_regular_file_beneath count of what CreateFile opened as
// `handle`: only a file on a disk, never a directory (which opens only with
// FILE_FLAG_BACKUP_SEMANTICS, not given here).
OpenedFile regular_file_of(HANDLE handle) {
  File file(reinterpret_cast<NativeFile>(handle));
  if (::GetFileType(handle) != FILE_TYPE_DISK) return turned_away(OpenFailure::not_a_regular_file);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return open_failed(::GetLastError());
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return turned_away(OpenFailure::not_a_regular_file);
  }
  const std::uintmax_t size =
      (std::uintmax_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  // Never `generated`: Windows has no file system whose files it makes up as they are read, and
  // what passes the checks above is a file on a disk, whose size is what it holds.
  OpenedFile opened;
  opened.file = std::move(file);
  opened.size = size;
  return opened;
}

// The final path of what `handle` has open, in the \\?\C:\... form, where every link, junction
// and rename on its way really led; empty when the system won't say.
std::wstring final_path_of(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the room needed, with the terminating zero
  }
}

// The prefix of a final path, \\?\, before its drive letter.
constexpr std::wstring_view final_path_prefix = L"\\\\?\\";

// Whether `path` lies beneath `folder`, both in the same form (both final paths, or both full
// names): `folder` followed by a backslash and more, compared as Windows compares names, without
// regard to case. `C:\files` holds nothing of `C:\files2`.
bool is_beneath(std::wstring_view folder, std::wstring_view path) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  if (::CompareStringOrdinal(path.data(), static_cast<int>(folder.size()), folder.data(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return folder.back() == L'\\' || path[folder.size()] == L'\\';
}

// Whether two parts of a path are the same name, compared as Windows compares names.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// `final_path` (\\?\C:\...) with each part written as the short (8.3) name the file system keeps
// for it, or as it is where it keeps none; empty when the system won't say.
std::wstring short_path_of(const std::wstring& final_path) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetShortPathNameW(final_path.c_str(), path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the room needed, with the terminating zero
  }
}

// The parts of `path` between its backslashes, without the empty one after a trailing backslash.
std::vector<std::wstring_view> parts_of(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find(L'\\'), path.size());
    parts.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return parts;
}

// `full_name` with its leading parts that name, one by one, the parts of the served folder's path
// written as the folder's long names, so that C:\PROGRA~3\SYMBOL~1\files\a.txt and
// C:\ProgramData\SYMBOL~1\files\a.txt both become C:\ProgramData\symbol-server\files\a.txt.
// `folder` is the folder's full name and `short_folder` the same in short (8.3) names, part for
// part. Nothing of the name is looked up: a short name stands for one entry of its folder, so a
// part that is neither the folder's part nor that part's short name leads elsewhere.
std::wstring with_folder_long_names(std::wstring_view full_name, std::wstring_view folder,
                                    std::wstring_view short_folder) {
  const std::vector<std::wstring_view> long_parts = parts_of(folder);
  const std::vector<std::wstring_view> short_parts = parts_of(short_folder);
  if (long_parts.size() != short_parts.size()) return std::wstring(full_name);
  std::wstring long_name;
  std::size_t at = 0;  // where the name's next part starts
  for (std::size_t i = 0; i < long_parts.size(); ++i) {
    const std::size_t end = full_name.find(L'\\', at);
    if (end == std::wstring_view::npos) break;
    const std::wstring_view part = full_name.substr(at, end - at);
    if (!same_name(part, long_parts[i]) && !same_name(part, short_parts[i])) break;
    long_name.append(long_parts[i]).push_back(L'\\');
    at = end + 1;
  }
  return long_name.append(full_name.substr(at));
}

std::wstring wide_of_utf8(const std::string& text) {
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (wide_size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), wide_size);
  wide.pop_back();
  return wide;
}

std::string utf8_of_wide(const std::wstring& wide) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  text.pop_back();
  return text;
}

// A name with neither a drive nor a leading separator: `a.txt`, `sub\a.txt`, `..\a.txt`.
bool is_relative(const char* name) {
  return !is_separator(name[0]) && !(name[0] != '\0' && name[1] == ':');
}

}  // namespace

bool is_local_disk_file_name(const char* name) {
  if (names_another_namespace(name)) return false;
  const std::wstring wide_name = read_as_the_open_does(name);
  return !wide_name.empty() && !local_disk_full_name(wide_name).empty();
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
  if (!is_local_disk_file_name(name)) return turned_away(OpenFailure::not_a_regular_file);
  // The name as it came, which the system makes into the same full name: the full name itself can
  // be longer than the MAX_PATH characters an ANSI call takes, where a relative name is not.
  const HANDLE handle = ::CreateFileA(name, GENERIC_READ, share_everything, nullptr, OPEN_EXISTING,
                                      open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return open_failed(error, ::GetFileAttributesA(name));
  }
  return regular_file_of(handle);
}

OpenedServedFolder open_served_folder(const char* path) {
  // Only a folder on a local drive: the check keeps a device's open, an action of its own, from
  // ever running here, and no client's name beneath another machine is opened anyway.
  if (!is_local_disk_file_name(path)) return {std::nullopt, ERROR_BAD_PATHNAME};
  // FILE_FLAG_BACKUP_SEMANTICS is what opens a folder; no access is asked for: it is only ever
  // looked at. Others may still rename or remove what is in it.
  const HANDLE handle = ::CreateFileA(path, 0, share_everything, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {std::nullopt, static_cast<int>(::GetLastError())};
  File folder(reinterpret_cast<NativeFile>(handle));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    return {std::nullopt, static_cast<int>(::GetLastError())};
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {std::nullopt, ERROR_DIRECTORY};
  }
  const std::wstring final_path = final_path_of(handle);
  if (final_path.empty()) return {std::nullopt, static_cast<int>(::GetLastError())};
  // \\?\C:\...: a folder that turned out to be on another machine (\\?\UNC\...) is not served.
  if (!std::wstring_view(final_path).starts_with(final_path_prefix) ||
      local_disk_full_name(final_path.substr(final_path_prefix.size())).empty()) {
    return {std::nullopt, ERROR_BAD_PATHNAME};
  }
  return {ServedFolder(std::move(folder), utf8_of_wide(final_path)), 0};
}

std::string describe_served_folder_error(int error) { return describe_system_error(error); }

// The name's bytes are read in the ANSI code page, as open_regular_file reads them; the same names
// are turned away before any open. A relative name is joined to the folder's path, and the full
// name made of it (where `..` is resolved as text) must lie beneath the folder before it is
// opened, each part of the folder's path written as its long or its short (8.3) name; what the
// open then reached, through links, junctions or a rename in between, must lie beneath it too, by
// the final paths of both, before a byte of it is read.
OpenedFile open_regular_file_beneath(const ServedFolder& served, const char* name) {
  if (names_another_namespace(name)) return turned_away(OpenFailure::not_a_regular_file);
  const std::wstring wide_name = read_as_the_open_does(name);
  if (wide_name.empty()) return turned_away(OpenFailure::not_a_regular_file);
  const std::wstring folder_final_path = wide_of_utf8(served.path());
  const std::wstring folder_full_name = folder_final_path.substr(final_path_prefix.size());
  std::wstring full_name =
      local_disk_full_name(is_relative(name) ? folder_full_name + L"\\" + wide_name : wide_name);
  if (full_name.empty()) return turned_away(OpenFailure::not_a_regular_file);
  if (!is_beneath(folder_full_name, full_name)) {
    // The folder's path may be written, in whole or in part, in the short (8.3) names the file
    // system keeps for long ones. Only the folder's own path is looked up, never the client's
    // name, so that no name makes the server read folders outside it (nor, through a link there,
    // another machine's); and it is looked up now, so that its short names are those in force.
    const std::wstring folder_short_path = short_path_of(folder_final_path);
    if (!std::wstring_view(folder_short_path).starts_with(final_path_prefix)) {
      return turned_away(OpenFailure::outside_served_folder);
    }
    full_name = with_folder_long_names(
        full_name, folder_full_name,
        std::wstring_view(folder_short_path).substr(final_path_prefix.size()));
    if (!is_beneath(folder_full_name, full_name)) {
      return turned_away(OpenFailure::outside_served_folder);
    }
  }

  // The final-path form, so that a full name longer than MAX_PATH opens too; the full name has
  // no `.`, `..` or trailing dot left to read.
  const std::wstring open_name = std::wstring(final_path_prefix) + full_name;
  const HANDLE handle = ::CreateFileW(open_name.c_str(), GENERIC_READ, share_everything, nullptr,
                                      OPEN_EXISTING, open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return open_failed(error, ::GetFileAttributesW(open_name.c_str()));
  }
  OpenedFile opened = regular_file_of(handle);
  if (opened.file && !is_beneath(folder_final_path, final_path_of(handle))) {
    return turned_away(OpenFailure::outside_served_folder);
  }
  return opened;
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

// Opened as the C runtime's fopen would open it, so that a configuration file's name keeps the
// meaning it has always had; but only a file on a disk is read (regular_file_of), so that no
// console, pipe or device can hold the read. The open of a named pipe doesn't wait either: with no
// free instance it fails at once (ERROR_PIPE_BUSY), and with one it connects, its server then able
// to learn who the server runs as but never to act as it (SECURITY_IDENTIFICATION). A folder fails
// with ERROR_ACCESS_DENIED (it opens only with FILE_FLAG_BACKUP_SEMANTICS): its attributes tell it
// apart.
FileStart read_file_start(const char* name, std::size_t most) {
  FileStart start;
  const HANDLE handle = ::CreateFileA(
      name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesA(name);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      start.folder = true;
    } else {
      start.error = system_error(static_cast<int>(error));
    }
    return start;
  }
  const OpenedFile opened = regular_file_of(handle);
  if (!opened.file) {
    if (opened.failure == OpenFailure::system_error) start.error = opened.error;
    return start;
  }
  start.regular = true;
  const HANDLE file_handle = handle_of(opened.file);
  start.bytes.resize(most);
  std::size_t size = 0;
  while (size < most) {
    DWORD got = 0;
    if (!::ReadFile(file_handle, start.bytes.data() + size, call_size(most - size), &got,
                    nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_HANDLE_EOF) {
        start.error = system_error(static_cast<int>(error));
      }
      break;
    }
    if (got == 0) break;
    size += got;
  }
  start.bytes.resize(size);
  return start;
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
