// serve_client fed an arbitrary byte stream over a socketpair, cut into segments that each reach
// the server only after it has taken the one before, against files in a small fixture folder
// (/tmp/dialogue_fuzz). The
// server's bytes must always be a well-formed part of the dialogue: the first prompt, then
// possibly the second, then possibly one reply line, and nothing else.
//
// Input: byte 0 holds the number of segments (1 to 8); each segment is one length byte and then
// that many bytes of the stream (cut short at the end of the input).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/wire.h"
#include "server/client_dialogue.h"
#include "server/online_users.h"

namespace {

// The fixture folder: a.txt with text, b.txt with an end-of-data byte. Its name is fixed so that
// the seed inputs can name its files (the working folder stays where libFuzzer keeps its corpus).
constexpr const char* fixture_folder = "/tmp/dialogue_fuzz";

void make_fixture() {
  static const bool done = [] {
    ::mkdir(fixture_folder, 0700);
    const std::string folder = fixture_folder;
    for (const auto& [name, text] : {std::pair{"/a.txt", std::string_view("tree tent\r\nrr\n")},
                                     std::pair{"/b.txt", std::string_view("ab\x1a"
                                                                          "ab")}}) {
      const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
      ::close(fd);
    }
    ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);  // the console
    return true;
  }();
  (void)done;
}

// Waits until the server has taken every byte sent so far, or its dialogue has ended.
void wait_until_taken(int server_end, const std::atomic<bool>& ended) {
  while (!ended) {
    int pending = 0;
    if (::ioctl(server_end, FIONREAD, &pending) != 0 || pending == 0) return;
    std::this_thread::yield();
  }
}

// The first prompt, maybe the second, then maybe one reply: "Answer:" and digits, or the
// can't-open text (whose name is echoed raw, line feeds and all), ending in one line feed.
bool well_formed(std::string_view out) {
  if (!out.starts_with(protocol::filename_prompt)) return false;
  out.remove_prefix(protocol::filename_prompt.size());
  if (out.starts_with(protocol::symbol_prompt)) out.remove_prefix(protocol::symbol_prompt.size());
  if (out.empty()) return true;
  if (out.starts_with(protocol::cant_open_prefix)) return out.ends_with("!\n");
  if (!out.starts_with(protocol::answer_prefix) || !out.ends_with('\n')) return false;
  const std::string_view digits =
      out.substr(protocol::answer_prefix.size(), out.size() - protocol::answer_prefix.size() - 1);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  make_fixture();
  if (size == 0) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  const int probe = ::dup(ends[1]);  // shows what the server has not read yet

  ++server::online_users;
  std::atomic<bool> ended{false};
  std::thread dialogue([socket = ends[1], &ended] {
    server::serve_client(platform::Socket(socket));
    ended = true;
  });

  const int segments = 1 + data[0] % 8;
  size_t at = 1;
  for (int i = 0; i < segments && at < size; ++i) {
    const size_t wanted = data[at++];
    const size_t length = std::min(wanted, size - at);
    ::send(ends[0], data + at, length, MSG_NOSIGNAL);
    at += length;
    wait_until_taken(probe, ended);
  }
  ::shutdown(ends[0], SHUT_WR);  // the client has said all it will say
  ::close(probe);                // else the server's end would stay open after it closes it
  std::string out;
  char chunk[512];
  for (ssize_t got; (got = ::recv(ends[0], chunk, sizeof chunk, 0)) > 0;) {
    out.append(chunk, static_cast<size_t>(got));
  }
  dialogue.join();
  ::close(ends[0]);
  if (!well_formed(out)) std::abort();
  return 0;
}
