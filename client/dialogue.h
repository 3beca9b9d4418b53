// One question to the server over a connected socket, and what came of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace client {

struct Question {
  std::string file_name;  // as the server should open it, 1 to 99 bytes
  unsigned char symbol = 0;
};

// Why a question can't be sent as it stands, or "" when it can.
std::string check_question(const Question& question);

enum class Pace {
  wait_for_prompts,  // each field goes out after the prompt before it has arrived
  pipeline,          // all four fields go out at once, then the prompts and reply are read
};

enum class Outcome {
  answered,          // "Answer:COUNT"
  cant_open,         // the server couldn't open the file
  no_prompt,         // nothing arrived: the server closed, or the connection broke
  closed_early,      // the server closed (or the connection broke) before its reply was whole
  timed_out,         // the server said nothing for the socket's whole patience
  unexpected_bytes,  // the server sent something the protocol doesn't have
  send_failed,       // the connection broke while sending
};

// A few words for `outcome`, for messages.
std::string_view describe(Outcome outcome);

struct Reply {
  Outcome outcome = Outcome::no_prompt;
  std::string line;         // the reply line without its line feed, when one arrived
  std::int64_t count = -1;  // when answered
  std::string detail;       // what exactly went wrong, when something did; for a time-out, what
                            // was awaited ("waiting for the symbol prompt")
};

// "timed out after N s WAITING_FOR": how the client programs say that the server did not answer
// within `patience` (their --timeout).
std::string timed_out_after(std::chrono::milliseconds patience, std::string_view waiting_for);

// What went wrong with `reply`, one that was neither answered nor can't-open, for the user:
// "OUTCOME: DETAIL", or for a time-out "timed out after N s waiting for ...", where `patience` is
// what the connection was given.
std::string describe_failure(const Reply& reply, std::chrono::milliseconds patience);

// Asks `question` on `socket`, a fresh connection to the server, and reads the answer.
Reply ask(const platform::Socket& socket, const Question& question, Pace pace);

}  // namespace client
