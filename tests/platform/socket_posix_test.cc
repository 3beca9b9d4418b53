// The sorting of accept's errors on Linux, most of which a test on loopback can't bring about.
#include <errno.h>

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

using platform::AcceptFailure;

// The function takes a bare errno value, so no socket is needed here. Linux hands accept the
// network errors already pending on a new connection, which is why EPROTO and EHOSTUNREACH count
// against that connection and not the listener.
TEST(ClassifyAcceptFailure, OnlyAnUnusableListenerEndsTheLoop) {
  struct Case {
    const char* name;
    int error;
    AcceptFailure failure;
  };
  // 12345 stands for any value the function has no rule for: it must come out as refused and not
  // of_listener, or one surprising error would end the loop. EBADF and EINVAL concern the
  // listening descriptor itself, so another accept on it would fail the same way.
  const Case cases[] = {
      {"interrupted by a signal", EINTR, AcceptFailure::of_one_connection},
      {"peer gave up", ECONNABORTED, AcceptFailure::of_one_connection},
      {"protocol error pending on the connection", EPROTO, AcceptFailure::of_one_connection},
      {"host unreachable, pending on the connection", EHOSTUNREACH,
       AcceptFailure::of_one_connection},
      {"refused by a seccomp filter or a security module", EPERM, AcceptFailure::refused},
      {"refused by a security module", EACCES, AcceptFailure::refused},
      {"an error no one expects", 12345, AcceptFailure::refused},
      {"no descriptors", EMFILE, AcceptFailure::shortage},
      {"no memory", ENOMEM, AcceptFailure::shortage},
      {"not a descriptor", EBADF, AcceptFailure::of_listener},
      {"not listening", EINVAL, AcceptFailure::of_listener},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::classify_accept_failure(c.error), c.failure);
  }
}

}  // namespace
