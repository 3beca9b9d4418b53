// symbol-load: runs many dialogues against the server at once and reports rate, latency, losses.
#include <cstdio>
#include <string>
#include <string_view>

#include "client/command_line.h"
#include "client/connection.h"
#include "client/load_run.h"
#include "client/symbol_argument.h"
#include "platform/process.h"

namespace {

constexpr int exit_clean = 0;
constexpr int exit_failures = 1;  // some reply lost, wrong or timed out, or a connection failed

constexpr const char* usage =
    "usage: symbol-load [--host H] [--port P] [--concurrency N] [--requests M] [--pipeline]\n"
    "                   [--idle K] [--timeout SECONDS] FILE SYMBOL\n"
    "Runs M dialogues (default 1000) over N concurrent connections (default 4), each asking how\n"
    "often SYMBOL occurs in FILE, and checks every reply against the first one.\n"
    "  --pipeline   send all four fields at once instead of waiting for each prompt\n"
    "  --idle K     first open K connections that stay silent for the whole run\n"
    "  --timeout S  how long to wait for each connection and each part of a reply (default 10)\n"
    "Exits 0 when every reply arrived and was alike, 1 otherwise, 2 on a usage error.\n";

int usage_error(const std::string& message) {
  return client::usage_error("symbol-load", usage, message);
}

double ms(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  client::Endpoint endpoint;
  client::LoadOptions options;
  std::string positional[2];
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    auto number = [&](std::int64_t low, std::int64_t high) {
      return client::parse_number(argv[++i], low, high);
    };
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s\n", usage, client::symbol_forms.data());
      return exit_clean;
    } else if (arg == "--pipeline") {
      options.pace = client::Pace::pipeline;
    } else if (arg == "--host" && has_value) {
      endpoint.host = argv[++i];
    } else if (arg == "--port" && has_value) {
      const auto port = number(1, 65535);
      if (!port) return usage_error("bad port");
      endpoint.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--concurrency" && has_value) {
      const auto n = number(1, 10'000);
      if (!n) return usage_error("bad concurrency (1 to 10000)");
      options.concurrency = static_cast<int>(*n);
    } else if (arg == "--requests" && has_value) {
      const auto n = number(1, 1'000'000'000);
      if (!n) return usage_error("bad request count");
      options.requests = *n;
    } else if (arg == "--idle" && has_value) {
      const auto n = number(0, 1'000'000);
      if (!n) return usage_error("bad idle count");
      options.idle = static_cast<int>(*n);
    } else if (arg == "--timeout" && has_value) {
      const auto n = number(1, 86'400);
      if (!n) return usage_error("bad time-out");
      options.patience = std::chrono::seconds(*n);
    } else if (arg.starts_with("--") || positionals == 2) {
      return usage_error("unexpected argument: " + std::string(arg));
    } else {
      positional[positionals++] = arg;
    }
  }
  if (positionals != 2) return usage_error("FILE and SYMBOL are needed");
  options.question.file_name = positional[0];
  const auto symbol = client::parse_symbol(positional[1]);
  if (!symbol) return usage_error("bad SYMBOL: " + positional[1]);
  options.question.symbol = *symbol;
  if (const std::string problem = client::check_question(options.question); !problem.empty()) {
    return usage_error(problem);
  }
  if (!client::start_sockets("symbol-load")) return exit_failures;
  std::string error;
  const auto address = client::resolve(endpoint, error);
  if (!address) return usage_error(error);
  options.address = *address;
  platform::raise_open_files_limit();  // idle connections each take a descriptor here too

  const bool show_progress = platform::standard_error_is_terminal();
  const client::LoadReport report = client::run_load(options, [&](std::int64_t done) {
    if (show_progress) {
      std::fprintf(stderr, "\r%lld/%lld dialogues", static_cast<long long>(done),
                   static_cast<long long>(options.requests));
    }
  });
  if (show_progress) std::fprintf(stderr, "\n");

  if (options.idle > 0)
    std::printf("idle connections held: %d of %d\n", report.idle_held, options.idle);
  std::printf("dialogues: %lld in %.3f s, %.0f dialogues/s\n",
              static_cast<long long>(report.dialogues()), report.seconds,
              report.dialogues_per_second());
  std::printf("latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              ms(report.latency_percentile_us(0.50)), ms(report.latency_percentile_us(0.99)),
              ms(report.latency_percentile_us(1.0)));
  std::printf("reply: %s\n", report.reference.empty() ? "(none)" : report.reference.c_str());
  std::printf("errors: %lld connect, %lld timed out, %lld lost, %lld wrong\n",
              static_cast<long long>(report.connect_errors),
              static_cast<long long>(report.timed_out), static_cast<long long>(report.lost),
              static_cast<long long>(report.wrong));
  if (!report.first_failure.empty())
    std::printf("first failure: %s\n", report.first_failure.c_str());
  const bool idle_ok = report.idle_held == options.idle;
  return report.clean() && idle_ok ? exit_clean : exit_failures;
}
