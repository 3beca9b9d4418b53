// A temporary folder per test.
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace test_support {

// Creates a folder under the system's temporary directory, builds paths inside it and removes it
// when the object goes. write_zeros builds on write, and write on file, so their paths all take
// one form.
TempDir::TempDir() {
  // A random name that no other test, and no other run, has taken: create_directory says whether
  // this call made the folder.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("symbol-test-" + std::to_string(random()));
    // An existing folder gives false and the next turn draws another name; other errors throw
    // straight out of the loop.
    if (std::filesystem::create_directory(candidate)) {
      // The generic form has forward slashes on Windows too, matching the "/" that file() adds.
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  // With an error code to fill in, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view contents) const {
  const std::string full = file(name);
  // Binary mode keeps "\n" from being written as "\r\n" on Windows.
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return full;
}

std::string TempDir::write_zeros(std::string_view name, std::uintmax_t size) const {
  // resize_file needs an existing file, and growing an empty one makes every byte read as zero.
  const std::string full = write(name, "");
  std::filesystem::resize_file(full, size);
  return full;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace test_support
