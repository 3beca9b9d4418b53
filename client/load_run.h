// A load run: many dialogues over several concurrent connections, every reply checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/dialogue.h"
#include "platform/socket.h"
#include "protocol/wire.h"

namespace client {

struct LoadOptions {
  Endpoint server;                            // as the user named it, for messages
  std::vector<platform::Endpoint> addresses;  // its addresses, tried in turn

  Question question;
  int concurrency = 4;           // connections at once, one dialogue after another on each
  std::int64_t requests = 1000;  // dialogues in all
  Pace pace = Pace::wait_for_prompts;
  int idle = 0;                                // silent connections held open for the whole run
  std::chrono::milliseconds patience{10'000};  // for each receive
};

struct LoadReport {
  std::string reference;            // the first reply line, which all others must equal
  std::int64_t answered = 0;        // dialogues whose reply equalled the reference
  std::int64_t wrong = 0;           // replies that differed from it
  std::int64_t lost = 0;            // connected dialogues the server closed or broke off
  std::int64_t timed_out = 0;       // dialogues the server left waiting for the whole patience:
                                    // for the connection, a prompt or the reply
  std::int64_t connect_errors = 0;  // dialogues that could not connect for another reason
  int idle_held = 0;                // idle connections that got their prompt and were held
  double seconds = 0;               // from the first worker's start to the last dialogue's end
  std::vector<std::int64_t> latencies_us;  // of every dialogue that connected, sorted
  std::string first_failure;               // the first thing that went wrong, for the user
  bool stopped_at_first = false;           // the first dialogue failed, so no other was started

  bool clean() const {
    return wrong == 0 && lost == 0 && timed_out == 0 && connect_errors == 0 && answered > 0;
  }
  // True when every dialogue got its reply, and every reply was the server's can't-open text.
  bool every_reply_cant_open() const {
    return clean() && reference.starts_with(protocol::cant_open_prefix);
  }
  // The dialogues that connected, whatever came of them (each has its latency).
  std::int64_t dialogues() const { return static_cast<std::int64_t>(latencies_us.size()); }
  double dialogues_per_second() const;
  std::int64_t latency_percentile_us(double fraction) const;
};

// Opens `count` connections to the first of `addresses` (those of `server`) that accepts each, into
// `held`, and waits for each one's first prompt, so that the server is known to hold a thread for
// every one of them; returns how many got it. They stay silent until `held` lets them go.
int open_idle_connections(const Endpoint& server, std::span<const platform::Endpoint> addresses,
                          int count, std::chrono::milliseconds patience,
                          std::vector<platform::Socket>& held);

// Runs the load. The first dialogue is held alone and gives the reference reply, and the address
// it connected to is the one all the others use, so that the addresses that failed it cost no time
// in the figures; the rest run on `concurrency` threads; when the first one fails, no other is run
// (stopped_at_first). `progress`
// is called about five times a second with the dialogues done.
LoadReport run_load(const LoadOptions& options,
                    const std::function<void(std::int64_t done)>& progress);

}  // namespace client
