// The served folder: a folder opened once at start, beneath which every client's name is opened in
// one step, so that no name, link or rename can lead a count outside it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"

namespace platform {

// A folder kept open for as long as the server serves from it, and its own path as the system
// resolved it once, when it was opened (on Linux with no symbolic link left in it; on Windows its
// final path, \\?\C:\...). Owned by whoever started the server; move-only. Any number of threads
// may open files beneath it at once (open_regular_file_beneath), while it lives.
class ServedFolder {
 public:
  ServedFolder(File folder, std::string path, std::string given_path = {}) noexcept
      : folder_(std::move(folder)), path_(std::move(path)), given_path_(std::move(given_path)) {}

  const File& folder() const noexcept { return folder_; }
  // The resolved path, for the log (UTF-8 on Windows).
  const std::string& path() const noexcept { return path_; }
  // The absolute path the folder was given by, when it differs from the resolved one (a path
  // through a symbolic link, as /var/lib/NAME is for a systemd service with a dynamic user):
  // absolute names are taken beneath it too. Empty otherwise.
  const std::string& given_path() const noexcept { return given_path_; }

 private:
  File folder_;
  std::string path_;
  std::string given_path_;
};

// What open_served_folder made: the folder, or the system's error number (errno, or GetLastError)
// when it could not be served.
struct OpenedServedFolder {
  std::optional<ServedFolder> folder;
  int error = 0;
};

// Opens `path` (relative to the working folder, or absolute) as the served folder. It must exist
// and be a folder (else ENOTDIR, ERROR_DIRECTORY). On Linux the system must also be able to open a
// name beneath a folder in one step (openat2, Linux 5.6 or later): an older kernel fails with
// ENOSYS. On Windows the folder must be on a drive letter of this machine (else
// ERROR_BAD_PATHNAME), since names of other machines are never opened.
[[nodiscard]] OpenedServedFolder open_served_folder(const char* path);

// The system's words for an error of open_served_folder, and for ENOSYS what it means there.
std::string describe_served_folder_error(int error);

// open_regular_file for a name beneath `served`: the same files are turned away in the same way,
// and besides them every name that leads outside the folder, which gets an invalid File and
// OpenFailure::outside_served_folder. A relative name is taken in the served folder, not in the
// working folder. An absolute name is served only when it starts with the folder's own resolved
// path, whole component by whole component (/srv/files/a.txt is a.txt in /srv/files; /srv/files2/a
// is outside it).
// On Linux the check and the open are one step (openat2 beneath the folder's descriptor): `..`
// that would climb out of it, an absolute symbolic link (even one that points inside) and a
// "magic" link of /proc (/proc/self/cwd, /proc/self/root, /proc/PID/fd/N) are refused wherever
// they occur in the name's path, including in a folder renamed while the name is looked up.
// Refused magic links are not told apart from other links that can't be followed (ELOOP), so they
// get the plain can't-open.
// On Windows any part of the folder's path in a name may be written as the short (8.3) name the
// file system keeps for it; the file is opened as open_regular_file opens it, and its final path
// (where the system's links, junctions and renames really led) is compared with the folder's
// before a byte of it is read.
[[nodiscard]] OpenedFile open_regular_file_beneath(const ServedFolder& served, const char* name);

}  // namespace platform
