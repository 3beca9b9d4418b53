// symbol-client: asks the server one question and prints its reply line.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "client/command_line.h"
#include "client/connection.h"
#include "client/dialogue.h"
#include "client/symbol_argument.h"
#include "platform/socket.h"

namespace {

// Exit statuses: a count, the server's can't-open answer, anything else.
constexpr int exit_count = 0;
constexpr int exit_cant_open = 1;
constexpr int exit_trouble = 2;

constexpr const char* usage =
    "usage: symbol-client [--host H] [--port P] [--timeout SECONDS] [--count-only] FILE SYMBOL\n"
    "Asks the symbol server how often SYMBOL occurs in FILE (a file on the server's machine)\n"
    "and prints its reply line: Answer:COUNT, or the server's can't-open text.\n"
    "  --host H          server host name or IPv4 address (default 127.0.0.1)\n"
    "  --port P          server port (default 666)\n"
    "  --timeout SECONDS how long to wait for the connection and each part of the reply\n"
    "                    (default 60)\n"
    "  --count-only      print just the count\n";

int usage_error(const std::string& message) {
  return client::usage_error("symbol-client", usage, message);
}

}  // namespace

int main(int argc, char** argv) {
  client::Endpoint endpoint;
  std::chrono::seconds patience{60};
  bool count_only = false;
  std::string positional[2];
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s\n", usage, client::symbol_forms.data());
      return exit_count;
    } else if (arg == "--count-only") {
      count_only = true;
    } else if (arg == "--host" && has_value) {
      endpoint.host = argv[++i];
    } else if (arg == "--port" && has_value) {
      const auto port = client::parse_number(argv[++i], 1, 65535);
      if (!port) return usage_error("bad port: " + std::string(argv[i]));
      endpoint.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--timeout" && has_value) {
      const auto seconds = client::parse_number(argv[++i], 1, 86400);
      if (!seconds) return usage_error("bad time-out: " + std::string(argv[i]));
      patience = std::chrono::seconds(*seconds);
    } else if (arg.starts_with("--") || positionals == 2) {
      return usage_error("unexpected argument: " + std::string(arg));
    } else {
      positional[positionals++] = arg;
    }
  }
  if (positionals != 2) return usage_error("FILE and SYMBOL are needed");

  client::Question question{positional[0]};
  const auto symbol = client::parse_symbol(positional[1]);
  if (!symbol) {
    return usage_error("bad SYMBOL: " + positional[1] + "\n" + std::string(client::symbol_forms));
  }
  question.symbol = *symbol;
  if (const std::string problem = client::check_question(question); !problem.empty()) {
    return usage_error(problem);
  }

  if (!client::start_sockets("symbol-client")) return exit_trouble;
  std::string error;
  const auto address = client::resolve(endpoint, error);
  if (!address) return usage_error(error);
  const platform::SocketOrError connection = platform::connect_to(*address, patience);
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  if (!connection.socket) {
    std::fprintf(stderr, "symbol-client: can't connect to %s: %s\n", where.c_str(),
                 client::describe_connect_error(connection.error, patience).c_str());
    return exit_trouble;
  }

  const client::Reply reply =
      client::ask(connection.socket, question, client::Pace::wait_for_prompts);
  switch (reply.outcome) {
    case client::Outcome::answered:
      if (count_only) {
        std::printf("%lld\n", static_cast<long long>(reply.count));
      } else {
        std::printf("%s\n", reply.line.c_str());
      }
      return exit_count;
    case client::Outcome::cant_open:
      std::printf("%s\n", reply.line.c_str());
      return exit_cant_open;
    default:
      std::fprintf(stderr, "symbol-client: %s: %s\n", where.c_str(),
                   client::describe_failure(reply, patience).c_str());
      return exit_trouble;
  }
}
