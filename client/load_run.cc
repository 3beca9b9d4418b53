// The load generator's engine: idle connections, worker threads, checking and latency figures.
#include "client/load_run.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "client/connection.h"
#include "protocol/wire.h"

namespace client {
namespace {

using Clock = std::chrono::steady_clock;

// What one worker saw; merged into the report at the end, so workers share only two counters.
struct WorkerTally {
  std::int64_t answered = 0, wrong = 0, lost = 0, timed_out = 0, connect_errors = 0;
  std::vector<std::int64_t> latencies_us;
  std::string first_failure;
  // Stays at the clock's epoch for a worker that was never started; run_load takes the maximum
  // beginning from its own start time, so such a value doesn't move the end.
  Clock::time_point finished{};

  void failed(const std::string& what) {
    if (first_failure.empty()) first_failure = what;
  }
};

// Holds one dialogue, connected to the first of `addresses` that accepts, and files its result
// against `reference` (or makes it the reference). Returns the address it connected to.
std::optional<platform::Endpoint> one_dialogue(const LoadOptions& options,
                                               std::span<const platform::Endpoint> addresses,
                                               std::string* reference, WorkerTally& tally) {
  // Taken before connecting, so a latency covers the connection as well as the dialogue.
  const auto start = Clock::now();
  const Connection connection = connect_to_first(options.server, addresses, options.patience);
  if (!connection.socket) {
    // A failed connection adds no latency, which is why dialogues() counts only those that
    // connected.
    ++(connection.timed_out ? tally.timed_out : tally.connect_errors);
    tally.failed("connect: " + connection.failure);
    return std::nullopt;
  }
  const Reply reply = ask(connection.socket, options.question, options.pace);
  // Recorded before the outcome is judged, so lost and timed-out dialogues count in the
  // percentiles too.
  tally.latencies_us.push_back(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  const bool has_line = reply.outcome == Outcome::answered || reply.outcome == Outcome::cant_open;
  if (!has_line && reply.outcome != Outcome::unexpected_bytes) {
    // What is left here without a line is a time-out, or a connection that closed or broke, also
    // while sending; the latter all count as lost.
    ++(reply.outcome == Outcome::timed_out ? tally.timed_out : tally.lost);
    tally.failed(describe_failure(reply, options.patience));
  } else if (reference->empty() && has_line) {
    *reference = reply.line;
    // Only the first dialogue can get here, as workers pass a reference that is already filled.
    // Unexpected bytes never become the reference, so they leave it empty and the run stops.
    ++tally.answered;
  } else if (has_line && reply.line == *reference) {
    ++tally.answered;
  } else {
    ++tally.wrong;
    tally.failed("wrong reply: " + (has_line ? reply.line : reply.detail));
  }
  // Returned whatever the reply was; run_load looks at the reference, not at this, to see whether
  // the dialogue succeeded.
  return connection.endpoint;
}

}  // namespace

int open_idle_connections(const Endpoint& server, std::span<const platform::Endpoint> addresses,
                          int count, std::chrono::milliseconds patience,
                          std::vector<platform::Socket>& held) {
  // All connections are opened before any prompt is read, so the server can work on the prompts of
  // all of them meanwhile.
  for (int i = 0; i < count; ++i) {
    Connection connection = connect_to_first(server, addresses, patience);
    if (connection.socket) held.push_back(std::move(connection.socket));
  }
  int prompted = 0;
  for (const platform::Socket& socket : held) {
    char prompt[protocol::filename_prompt.size()];
    // Adds 1 for a prompt that arrived at full length; its text isn't compared. A socket without
    // one stays in `held` but isn't counted.
    prompted += platform::receive_all(socket, prompt) == sizeof prompt;
  }
  return prompted;
}

double LoadReport::dialogues_per_second() const {
  const auto done = static_cast<double>(dialogues());
  return seconds > 0 ? done / seconds : 0;
}

std::int64_t LoadReport::latency_percentile_us(double fraction) const {
  if (latencies_us.empty()) return 0;
  // Needs the sorted list that run_load leaves, and a fraction from 0 to 1. The index is rounded
  // down: of 1000 latencies, 0.99 gives 989.01 and so index 989, and 1.0 gives 999, the maximum.
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(latencies_us.size() - 1));
  return latencies_us[at];
}

LoadReport run_load(const LoadOptions& options,
                    const std::function<void(std::int64_t done)>& progress) {
  LoadReport report;
  std::vector<platform::Socket> idle;
  report.idle_held = open_idle_connections(options.server, options.addresses, options.idle,
                                           options.patience, idle);

  // At least one tally, since the first dialogue uses tallies[0]. The vector must not grow after
  // this: the workers hold references to its elements.
  std::vector<WorkerTally> tallies(static_cast<std::size_t>(std::max(1, options.concurrency)));
  // Started after the idle connections are open, so the time spent on them stays out of the rate.
  const auto start = Clock::now();
  std::optional<platform::Endpoint> answering;
  if (options.requests > 0) {
    answering = one_dialogue(options, options.addresses, &report.reference, tallies[0]);
  }
  tallies[0].finished = Clock::now();
  report.stopped_at_first = report.reference.empty();

  // The reference is fixed before the workers start, so they only read it.
  std::atomic<std::int64_t> next{1};
  // Both counters begin at 1 for the dialogue already held. With 3 requests the workers draw 1 and
  // 2 from `next` and hold two more; any higher number ends a worker's loop.
  std::atomic<std::int64_t> done{1};
  std::vector<std::thread> workers;
  if (!report.reference.empty() && answering) {
    for (WorkerTally& tally : tallies) {
      workers.emplace_back([&] {
        // A copy of its own, because one_dialogue takes a pointer it could write through.
        std::string reference = report.reference;
        while (next.fetch_add(1) < options.requests) {
          static_cast<void>(one_dialogue(options, std::span(&*answering, 1), &reference, tally));
          // Counts failed dialogues too; otherwise the loop that reports progress would never
          // reach `requests`.
          done.fetch_add(1);
        }
        tally.finished = Clock::now();
      });
    }
  }
  // Without workers `done` would stay at 1, so the second condition keeps a stopped run from
  // waiting forever. The sleep may outlast the last dialogue, but the workers note their own end
  // times, so the figures don't include it.
  while (done.load() < options.requests && !workers.empty()) {
    progress(done.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The tallies are plain data without locks and may be read only after the join.
  for (std::thread& worker : workers) worker.join();
  progress(done.load());

  Clock::time_point end = start;
  for (WorkerTally& tally : tallies) {
    end = std::max(end, tally.finished);
    report.answered += tally.answered;
    report.wrong += tally.wrong;
    report.lost += tally.lost;
    report.timed_out += tally.timed_out;
    report.connect_errors += tally.connect_errors;
    report.latencies_us.insert(report.latencies_us.end(), tally.latencies_us.begin(),
                               tally.latencies_us.end());
    if (report.first_failure.empty()) report.first_failure = tally.first_failure;
  }
  report.seconds = std::chrono::duration<double>(end - start).count();
  // latency_percentile_us indexes straight into this list and relies on the order.
  std::sort(report.latencies_us.begin(), report.latencies_us.end());
  return report;
}

}  // namespace client
