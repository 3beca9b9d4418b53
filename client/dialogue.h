// One question to the server over a connected socket, and what came of it.
#pragma once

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
  no_prompt,         // nothing arrived: the server closed or stayed silent
  closed_early,      // the server closed (or went silent) before its reply was whole
  unexpected_bytes,  // the server sent something the protocol doesn't have
  send_failed,       // the connection broke while sending
};

// A few words for `outcome`, for messages.
std::string_view describe(Outcome outcome);

struct Reply {
  Outcome outcome = Outcome::no_prompt;
  std::string line;         // the reply line without its line feed, when one arrived
  std::int64_t count = -1;  // when answered
  std::string detail;       // what exactly went wrong, when something did
};

// Asks `question` on `socket`, a fresh connection to the server, and reads the answer.
Reply ask(const platform::Socket& socket, const Question& question, Pace pace);

}  // namespace client
