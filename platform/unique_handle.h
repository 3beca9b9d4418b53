// The one owner of a system handle (a socket, an open file): move-only, and closing the handle when
// it goes away.
#pragma once

#include <utility>

namespace platform {

// Owns one handle of the kind `Traits` describes:
//   using Handle = ...;                          the system's handle, as the seam carries it
//   static constexpr Handle invalid = ...;       the value that stands for no handle
//   static void close(Handle handle) noexcept;   the one place that closes such a handle
// Move-only, so a handle has one owner at any time. Not synchronised: whoever shares an owner
// between threads says which may touch it.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle native() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::invalid; }

  // Closes the handle now.
  void reset() noexcept {
    if (handle_ != Traits::invalid) Traits::close(std::exchange(handle_, Traits::invalid));
  }

  // Forgets the handle without closing it, for an owner whose handle another has closed.
  Handle release() noexcept { return std::exchange(handle_, Traits::invalid); }

 private:
  Handle handle_ = Traits::invalid;
};

}  // namespace platform
