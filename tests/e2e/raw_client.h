// Client: a connection to the real server on loopback that sends and receives raw bytes, for
// tests that need to misbehave in ways the client library never does.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace test_support {

inline constexpr std::uint16_t server_port = 666;
inline const std::string filename_prompt("Enter filename up to 1024 bytes\r\n\0", 34);
inline const std::string symbol_prompt("Enter symbol for counting\r\n\0", 28);

// A client connection to the server on loopback. Receives give up after five seconds, so a
// server that stops answering fails the test instead of hanging it.
class Client {
 public:
  // Connects from `local_address` (any loopback address) to the server on 127.0.0.1.
  explicit Client(in_addr_t local_address = INADDR_LOOPBACK)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval patience{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(local_address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int descriptor() const { return fd_; }
  // The client's own port, as the server sees it.
  std::uint16_t local_port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Exactly `size` bytes, or fewer if the server closed or went quiet first.
  std::string receive(size_t size) {
    std::string received(size, '\0');
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::recv(fd_, received.data() + got, size - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    received.resize(got);
    return received;
  }

  // Everything up to the server's close, ending in "<still open>" if it goes quiet instead.
  std::string receive_until_close() {
    std::string received;
    char chunk[1024];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return received;
      if (n < 0) return received + "<still open>";
      received.append(chunk, static_cast<size_t>(n));
    }
  }

  // Closes so that the server's next receive or send meets a reset instead of an orderly close.
  void reset() {
    const linger abort_on_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The "+HOST [ADDRESS] new connect!" line the server should log for a client at `peer`, with
// the host name that this machine's name service gives for it.
inline std::string new_connect_line(in_addr_t peer = INADDR_LOOPBACK) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(peer);
  char host[NI_MAXHOST] = "";
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0) {
    host[0] = '\0';
  }
  char dotted[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
  return "+" + std::string(host) + " [" + dotted + "] new connect!\n";
}

}  // namespace test_support
