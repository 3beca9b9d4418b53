// TempDir: a private folder of files for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The full path of `name` inside the folder.
  std::string file(std::string_view name) const;
  // Creates or replaces the file `name` with exactly `contents`; returns its full path.
  std::string write(std::string_view name, std::string_view contents) const;
  // Creates or replaces the file `name` with `size` zero bytes that take no room on the disk (a
  // hole the size of the file); returns its full path.
  std::string write_zeros(std::string_view name, std::uintmax_t size) const;

 private:
  std::string path_;
};

// The whole contents of the file at `path` ("" when it can't be read).
std::string read_file(const std::string& path);

}  // namespace test_support
