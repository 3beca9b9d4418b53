// Windows has no network namespaces: the tests share the machine's loopback and need port 666 free
// there, so ctest runs them one at a time. Under wine, .ci/windows-tests gives the whole run a
// network namespace of its own instead.
#include "tests/support/private_network.h"

namespace test_support {

bool enter_private_network() { return true; }

const std::string& no_private_network_reason() {
  static const std::string none;
  return none;
}

}  // namespace test_support
