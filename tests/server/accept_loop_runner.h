// The accept loop as the tests run it: made and run in one call, on one listening socket or more
// (or on a stand-in accept's empty socket).
#pragma once

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "server/accept_loop.h"

namespace test_support {

inline int run_accept_loop(std::vector<platform::Socket> listening_sockets,
                           const server::AcceptLoopSetup& setup = {}) {
  const std::shared_ptr<server::AcceptLoop> loop = server::make_accept_loop(setup);
  return loop ? server::serve_until_stopped(*loop, std::move(listening_sockets)) : ENOMEM;
}

inline int run_accept_loop(platform::Socket listening_socket,
                           const server::AcceptLoopSetup& setup = {}) {
  std::vector<platform::Socket> listening_sockets;
  listening_sockets.push_back(std::move(listening_socket));
  return run_accept_loop(std::move(listening_sockets), setup);
}

}  // namespace test_support
