// symbol-load: runs many dialogues against the server at once and reports rate, latency, losses.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client/command_line.h"
#include "client/connection.h"
#include "client/load_report.h"
#include "client/load_run.h"
#include "client/symbol_argument.h"
#include "platform/process.h"
#include "protocol/wire.h"

namespace {

constexpr const char* program = "symbol-load";

constexpr std::string_view about =
    "Runs M dialogues over N concurrent connections, each asking how often SYMBOL occurs in "
    "FILE (a name on the server's machine of at most 99 bytes, absolute or relative to the "
    "server's working folder), and checks every reply against the first one. Prints the rate, "
    "the latency, the reply and the errors: connect (refused, or failed otherwise), timed out "
    "(no connection, prompt or reply within the time-out), lost (the server closed or broke the "
    "connection before its reply) and wrong (a reply unlike the first).";
static_assert(protocol::max_name_length == 99, "the text above gives the limit");

constexpr std::string_view exit_statuses_and_examples =
    "Exit status:\n"
    "  0  every reply arrived and all were alike\n"
    "  1  a reply was lost, wrong or timed out, a connection failed (a failed first\n"
    "     dialogue stops the run), an idle connection was not held, or HOST was not\n"
    "     found\n"
    "  2  a wrong command line\n"
    "  3  every reply was the server's can't-open text: the server can't open FILE\n"
    "\n"
    "Examples:\n"
    "  symbol-load a.txt e\n"
    "  symbol-load --concurrency 4 --requests 1000 --pipeline a.txt e\n"
    "  symbol-load --idle=1000 --timeout=30 a.txt 0x0A\n";

}  // namespace

// Fills one LoadOptions from the command line, the question and the resolved addresses, then hands
// it to run_load and the result to report_load. The order matters: `options` must be complete
// before the run, since the workers read it while they go.
int main(int argc, char** argv) {
  client::Endpoint endpoint;
  client::LoadOptions options;
  bool pipeline = false;
  // Taken from LoadOptions so that the default is written in one place: 10,000 ms becomes 10 s
  // here. A default that isn't a whole number of seconds would be cut down.
  std::int64_t timeout_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(options.patience).count();
  const std::string more =
      std::string(client::symbol_forms) + "\n\n" + std::string(exit_statuses_and_examples);
  std::vector<client::Option> load_options = client::server_options(endpoint);
  // Most options go straight into `options`. --pipeline and --timeout go through locals, because a
  // flag has to become a Pace and seconds a duration; both are converted after the command line is
  // read.
  load_options.insert(
      load_options.end(),
      {client::number_option("--concurrency", "N", "connections at once", 1, 10'000,
                             options.concurrency),
       client::number_option("--requests", "M", "dialogues in all", 1, 1'000'000'000,
                             options.requests),
       client::flag_option("--pipeline",
                           "send all four fields at once instead of waiting for each prompt",
                           pipeline),
       client::number_option("--idle", "K",
                             "first open K connections that stay silent for the whole run", 0,
                             1'000'000, options.idle),
       client::number_option("--timeout", "SECONDS",
                             "how long to wait for each connection, and then for each prompt and "
                             "for the reply",
                             1, 86'400, timeout_seconds)});
  // `load_options` is moved from here and must not be used afterwards.
  const client::CommandLine command_line{
      program, {"FILE", "SYMBOL"}, about, std::move(load_options), more};
  std::vector<std::string> operands;
  if (const auto status = client::read_command_line(command_line, argc, argv, operands)) {
    return *status;
  }
  // Must come after read_command_line, as `pipeline` and `timeout_seconds` hold their defaults
  // until then.
  options.pace = pipeline ? client::Pace::pipeline : client::Pace::wait_for_prompts;
  options.patience = std::chrono::seconds(timeout_seconds);
  const std::optional<client::Question> question =
      client::question_from_operands(program, operands);
  // Returns 2, the status for a wrong command line; the failures below return 1, as the command
  // line was fine and the run could not be made.
  if (!question) return client::exit_usage;
  options.question = *question;
  if (!client::start_sockets(program)) return client::load_failures;
  std::string error;
  // Copied only now, once the options have set the host and port; run_load uses it for messages
  // and connects to `addresses`.
  options.server = endpoint;
  options.addresses = client::resolve(endpoint, error);
  // No connection can be made, as when every connect fails: not a wrong command line.
  if (options.addresses.empty()) {
    client::report_problem(program, error);
    return client::load_failures;
  }
  // Has to precede run_load, which opens the idle connections before anything else and adds a
  // socket per worker to them.
  platform::raise_open_files_limit();  // idle connections each take a descriptor here too

  // The progress line is rewritten in place, which works only on a terminal; in a log file the
  // updates would pile up.
  const bool show_progress = platform::standard_error_is_terminal();
  // Called on this thread, not by the workers, so it needs no lock. The last call comes after the
  // workers are joined and shows the final number, which is 1 when the first dialogue failed.
  const client::LoadReport report = client::run_load(options, [&](std::int64_t done) {
    if (show_progress) {
      // The carriage return goes back to the start of the line. The count never shrinks, so the
      // new text covers all of the old.
      std::fprintf(stderr, "\r%lld/%lld dialogues", static_cast<long long>(done),
                   static_cast<long long>(options.requests));
    }
  });
  // Ends the progress line, so that the report starts on a line of its own.
  if (show_progress) std::fprintf(stderr, "\n");
  return client::report_load(program, options, report);
}
