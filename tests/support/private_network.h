// A network of the test process's own, so that the servers it starts can take port 666 of
// loopback whoever else runs on the machine, with no privilege, and test processes can run side by
// side.
#pragma once

#include <string>

namespace test_support {

// Moves this process, and so every process it starts afterwards, into a network of its own whose
// loopback is up and where it may bind any port (Linux: a network namespace, inside a user
// namespace where the caller is root when the caller is not root already). Call it at the start of
// main, before any thread starts; the process may go on as a forked copy of itself (see the
// source). True when the process has a network of its own; otherwise it says why not on standard
// error, in one line, and no_private_network_reason() tells it again.
bool enter_private_network();

// Why this process has no network of its own, as a sentence for a skipped test; "" when it has
// one (or, on Windows, where the tests run on the machine's loopback as it is).
const std::string& no_private_network_reason();

}  // namespace test_support
