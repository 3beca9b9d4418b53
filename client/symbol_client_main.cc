// symbol-client: asks the server one question and prints its reply line.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client/command_line.h"
#include "client/connection.h"
#include "client/dialogue.h"
#include "client/symbol_argument.h"
#include "platform/socket.h"
#include "protocol/wire.h"

namespace {

constexpr const char* program = "symbol-client";

// Exit statuses: a count, the server's can't-open answer, anything else (a wrong command line
// included).
constexpr int exit_count = 0;
constexpr int exit_cant_open = 1;
constexpr int exit_trouble = 2;
// A wrong command line returns exit_usage and other trouble returns exit_trouble; the help text
// describes both as status 2, so the two constants must stay equal.
static_assert(exit_trouble == client::exit_usage);

constexpr std::string_view about =
    "Asks the symbol server how often SYMBOL occurs in FILE and prints its reply line: "
    "Answer:COUNT, or the server's can't-open text. FILE is a name on the server's machine of "
    "at most 99 bytes, absolute or relative to the server's working folder.";
static_assert(protocol::max_name_length == 99, "the text above gives the limit");

constexpr std::string_view exit_statuses_and_examples =
    "Exit status:\n"
    "  0  the server counted; its answer was printed\n"
    "  1  the server can't open FILE; its can't-open text was printed\n"
    "  2  any trouble: a wrong command line, no connection, a time-out, or a reply\n"
    "     the protocol doesn't have\n"
    "\n"
    "Examples:\n"
    "  symbol-client a.txt e                      how many e's a.txt holds\n"
    "  symbol-client --count-only a.txt 0x0A      its line ends, as a bare number\n"
    "  symbol-client --host=10.0.0.7 -- -x 0x2D   the dashes in the file named -x\n";

}  // namespace

// Works in stages, each of which ends the program when it fails: command line, question, sockets,
// name lookup, connection, dialogue. Standard output gets a reply only for a count or a can't-open
// answer; failures of the later stages go to standard error, so a script can read the output
// without sorting out messages.
int main(int argc, char** argv) {
  client::Endpoint endpoint;
  // The default when --timeout isn't given. The options below refer to these locals, so their
  // values count only once read_command_line has returned.
  std::int64_t timeout_seconds = 60;
  bool count_only = false;
  const std::string more =
      std::string(client::symbol_forms) + "\n\n" + std::string(exit_statuses_and_examples);
  std::vector<client::Option> options = client::server_options(endpoint);
  options.insert(options.end(),
                 {client::number_option("--timeout", "SECONDS",
                                        "how long to wait for the connection, and then for each "
                                        "prompt and for the reply",
                                        1, 86400, timeout_seconds),
                  client::flag_option("--count-only", "print just the count", count_only)});
  const client::CommandLine command_line{
      program, {"FILE", "SYMBOL"}, about, std::move(options), more};
  std::vector<std::string> operands;
  // A status here means the program ends now with that value. Otherwise `operands` holds FILE and
  // SYMBOL in that order, as question_from_operands expects.
  if (const auto status = client::read_command_line(command_line, argc, argv, operands)) {
    return *status;
  }
  // Whole seconds turn into the milliseconds used elsewhere without a cast or loss: 60 becomes
  // 60000.
  const std::chrono::seconds patience{timeout_seconds};
  const std::optional<client::Question> question =
      client::question_from_operands(program, operands);
  // Decided before any socket is opened, so a question that can't be asked never reaches the
  // network. The problem has already been reported by then.
  if (!question) return client::exit_usage;

  if (!client::start_sockets(program)) return exit_trouble;
  std::string error;
  const std::vector<platform::Endpoint> addresses = client::resolve(endpoint, error);
  if (addresses.empty()) {  // trouble, not a wrong command line: the name service may be wrong
    client::report_problem(program, error);
    return exit_trouble;
  }
  // The patience covers the connection here and each later receive separately, so a whole run may
  // take longer than --timeout.
  const client::Connection connection = client::connect_to_first(endpoint, addresses, patience);
  const std::string where = client::endpoint_text(endpoint);
  if (!connection.socket) {
    std::fprintf(stderr, "%s: can't connect to %s: %s\n", program, where.c_str(),
                 connection.failure.c_str());
    return exit_trouble;
  }

  const client::Reply reply =
      client::ask(connection.socket, *question, client::Pace::wait_for_prompts);
  switch (reply.outcome) {
    case client::Outcome::answered:
      // Affects only a counted answer. A can't-open text is printed in full even with
      // --count-only, so a script has to look at the exit status before taking the output as a
      // number.
      if (count_only) {
        std::printf("%lld\n", static_cast<long long>(reply.count));
      } else {
        std::printf("%s\n", reply.line.c_str());
      }
      return exit_count;
    case client::Outcome::cant_open:
      std::printf("%s\n", reply.line.c_str());
      return exit_cant_open;
    // The outcomes left are those describe_failure is meant for: neither answered nor can't-open.
    // A new Outcome that carries a usable reply would need a case of its own above.
    default:
      std::fprintf(stderr, "%s: %s: %s\n", program, where.c_str(),
                   client::describe_failure(reply, patience).c_str());
      return exit_trouble;
  }
}
