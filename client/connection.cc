// Name resolution for the client programs.
#include "client/connection.h"

namespace client {

std::optional<platform::Ipv4Endpoint> resolve(const Endpoint& endpoint, std::string& error) {
  const std::optional<std::uint32_t> address = platform::resolve_ipv4(endpoint.host, error);
  if (!address) return std::nullopt;
  return platform::Ipv4Endpoint{*address, endpoint.port};
}

}  // namespace client
