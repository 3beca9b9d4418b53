// symbol-load's report: plain figures on standard output, what went wrong on standard error.
#include "client/load_report.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "client/command_line.h"
#include "client/symbol_argument.h"

namespace client {
namespace {

// Latencies are kept in whole microseconds; the division is done in double so the fraction
// survives: 1234 becomes 1.234.
double ms(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

// The figures go out first and the explanations after them. A stopped run leaves answered at 0, so
// clean() is false and the can't-open block below can't run for it as well.
int report_load(const char* program, const LoadOptions& options, const LoadReport& report) {
  if (options.idle > 0)
    std::printf("idle connections held: %d of %d\n", report.idle_held, options.idle);
  if (report.stopped_at_first) {
    std::printf("dialogues: none answered; the first failed, so the run stopped\n");
  } else {
    std::printf("dialogues: %lld in %.3f s, %.0f dialogues/s\n",
                static_cast<long long>(report.dialogues()), report.seconds,
                report.dialogues_per_second());
    std::printf("latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                ms(report.latency_percentile_us(0.50)), ms(report.latency_percentile_us(0.99)),
                ms(report.latency_percentile_us(1.0)));
  }
  std::printf("reply: %s\n", report.reference.empty() ? "(none)" : report.reference.c_str());
  std::printf("errors: %lld connect, %lld timed out, %lld lost, %lld wrong\n",
              static_cast<long long>(report.connect_errors),
              static_cast<long long>(report.timed_out), static_cast<long long>(report.lost),
              static_cast<long long>(report.wrong));
  if (!report.first_failure.empty())
    std::printf("first failure: %s\n", report.first_failure.c_str());
  if (report.stopped_at_first) {
    // Flushed so that the figures come before the message when both streams end up in one place;
    // redirected standard output is usually buffered while standard error is not.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the first dialogue failed (%s); stopped without running the rest\n",
                 program, report.first_failure.c_str());
  }
  if (report.every_reply_cant_open()) {
    // The usual cause is a name mistyped, or one meant for this machine rather than the server's.
    const std::string& name = options.question.file_name;
    std::fflush(stdout);
    report_problem(program, "every reply was the server's can't-open text");
    report_problem(program,
                   std::string("FILE is a name on the server's machine") +
                       (names_a_root(name) ? "" : ", relative to the server's working folder") +
                       ": is '" + name + "' spelled right?");
  }
  // With no idle connections asked for, both sides are 0 and this holds. A single one missing
  // turns an otherwise clean run into load_failures.
  const bool idle_ok = report.idle_held == options.idle;
  // Failures are tested first: a run whose replies were all the can't-open text but which fell
  // short on idle connections returns 1, not 3.
  if (!report.clean() || !idle_ok) return load_failures;
  return report.every_reply_cant_open() ? load_cant_open : load_clean;
}

}  // namespace client
