// hold-idle: opens K connections to the server, waits for each one's first prompt (so the server
// holds a thread for each), prints "holding N", and keeps them silent until its input closes.
//
// usage: hold-idle [--port P] K
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/load_run.h"
#include "platform/process.h"
#include "protocol/wire.h"

int main(int argc, char** argv) {
  client::Endpoint endpoint;
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      endpoint.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else {
      count = std::atoi(argv[i]);
    }
  }
  platform::raise_open_files_limit();

  std::string error;
  const std::vector<platform::Endpoint> addresses = client::resolve(endpoint, error);
  if (addresses.empty()) {
    std::fprintf(stderr, "hold-idle: %s\n", error.c_str());
    return 2;
  }
  std::vector<platform::Socket> held;
  const int prompted =
      client::open_idle_connections(endpoint, addresses, count, std::chrono::seconds(10), held);
  std::printf("holding %d\n", prompted);
  std::fflush(stdout);
  char ignored[64];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return prompted == count ? 0 : 1;
}
