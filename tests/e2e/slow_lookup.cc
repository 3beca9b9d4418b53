// Preloaded into the server by a test: a name service that keeps one peer waiting. A reverse
// lookup of 127.0.0.66 waits until the file named by SLOW_LOOKUP_RELEASE exists (at most twenty
// seconds), then answers as the real one does; every other lookup goes straight through. Each
// lookup of 127.0.0.66 adds a line to the file named by SLOW_LOOKUP_QUERIES, if that is set.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr in_addr_t slow_peer = INADDR_LOOPBACK + 65;  // 127.0.0.66
constexpr int most_waits = 2000;                       // of 10 ms each

bool is_slow_peer(const sockaddr* address, socklen_t size) {
  if (address == nullptr || size < sizeof(sockaddr_in) || address->sa_family != AF_INET) {
    return false;
  }
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(slow_peer);
}

}  // namespace

extern "C" int getnameinfo(const sockaddr* address, socklen_t size, char* host, socklen_t host_size,
                           char* service, socklen_t service_size, int flags) {
  using Lookup = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
  static const auto real_lookup = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getnameinfo"));
  const char* release = std::getenv("SLOW_LOOKUP_RELEASE");
  if (release != nullptr && is_slow_peer(address, size)) {
    if (const char* queries = std::getenv("SLOW_LOOKUP_QUERIES")) {
      const int fd = ::open(queries, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        static constexpr char query_line[] = "query\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, query_line, sizeof query_line - 1);
        ::close(fd);
      }
    }
    for (int wait = 0; wait < most_waits && ::access(release, F_OK) != 0; ++wait) ::usleep(10000);
  }
  return real_lookup(address, size, host, host_size, service, service_size, flags);
}
