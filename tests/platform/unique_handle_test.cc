// The owner of a socket's or a file's handle: each handle is closed exactly once, by its last
// owner, and never one that was released or is invalid.
#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Handles that record their closing instead of asking the system.
std::vector<int> closed;

struct RecordingTraits {
  using Handle = int;
  static constexpr int invalid = -1;
  static void close(int handle) noexcept { closed.push_back(handle); }
};
using Owner = platform::UniqueHandle<RecordingTraits>;

TEST(UniqueHandle, ClosesEachHandleOnceByItsLastOwner) {
  closed.clear();
  {
    Owner first(3);
    Owner second(std::move(first));
    EXPECT_FALSE(first);  // moved from, it owns nothing
    EXPECT_EQ(second.native(), 3);
    Owner third(4);
    third = std::move(second);  // 4 is closed here, 3 moves on
    EXPECT_EQ(closed, std::vector<int>{4});
    Owner& same = third;
    third = std::move(same);  // a self-move keeps the handle open
    EXPECT_EQ(third.native(), 3);
    EXPECT_EQ(closed, std::vector<int>{4});
  }
  EXPECT_EQ(closed, (std::vector<int>{4, 3}));
}

TEST(UniqueHandle, NeverClosesAReleasedOrInvalidHandle) {
  closed.clear();
  {
    Owner released(5);
    EXPECT_EQ(released.release(), 5);
    EXPECT_FALSE(released);
    Owner empty;
    EXPECT_FALSE(empty);
    empty.reset();
    Owner reset(6);
    reset.reset();
    EXPECT_FALSE(reset);
    EXPECT_EQ(closed, std::vector<int>{6});
  }
  EXPECT_EQ(closed, std::vector<int>{6});
}

}  // namespace
