// UniqueFd: the one owner of a file or socket descriptor, closed when the owner goes away.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// Owns one descriptor and closes it in its destructor. Move-only, so a descriptor has exactly one
// owner at any time; an accepted socket moves into its connection's thread this way. Not
// synchronised: one thread at a time uses a given UniqueFd.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Closes the descriptor now. close() is not retried on EINTR: on Linux the descriptor is
  // released even then, and a retry could close a descriptor another thread has just opened.
  void reset() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
