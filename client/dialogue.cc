// The client's side of the dialogue: fields out, prompts and the reply line in, all checked.
#include "client/dialogue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "log/escaping.h"
#include "protocol/wire.h"

namespace client {
namespace {

// The longest reply line there can be: the can't-open text around a 99-byte name.
constexpr std::size_t max_reply_size = 160;

// A length field: the size as two decimal characters, "05" for 5.
std::string length_field(std::size_t size) {
  char field[protocol::length_field_size + 1];
  std::snprintf(field, sizeof field, "%02zu", size);
  return field;
}

struct Received {
  std::string bytes;
  int error = 0;  // of the receive that failed before the end; 0 when none did

  bool timed_out() const { return platform::is_time_out(error); }
  // Why no more came, when it was not a time-out.
  std::string ending() const {
    return error == 0 ? "the server closed"
                      : "the connection broke (" + platform::describe_socket_error(error) + ")";
  }
};

// Receives until `size` bytes have arrived, or a `stop` byte when one is given, or the server
// closes, or a receive fails (the socket's patience running out, or the connection breaking).
Received receive(const platform::Socket& socket, std::size_t size,
                 std::optional<char> stop = std::nullopt) {
  Received received;
  char chunk[256];
  while (received.bytes.size() < size) {
    const platform::ReceivedOrError got = platform::receive_telling_error(
        socket, std::span(chunk, std::min(sizeof chunk, size - received.bytes.size())));
    if (got.size == 0) break;
    if (got.size < 0) {
      received.error = got.error;
      break;
    }
    const std::string_view bytes(chunk, static_cast<std::size_t>(got.size));
    received.bytes += bytes;
    if (stop && bytes.find(*stop) != std::string_view::npos) break;
  }
  return received;
}

std::string shown(std::string_view bytes) {
  return "\"" + logging::escape_client_bytes(bytes) + "\"";
}

Reply failure(Outcome outcome, std::string detail) {
  Reply reply;
  reply.outcome = outcome;
  reply.detail = std::move(detail);
  return reply;
}

// Checks that `received` is `prompt`; returns the failure when it isn't. `first` tells whether it
// is the first thing the server sends, which turns a close into "no prompt".
std::optional<Reply> check_prompt(const Received& received, std::string_view prompt, bool first) {
  if (received.bytes == prompt) return std::nullopt;
  const std::string name = first ? "file-name prompt" : "symbol prompt";
  if (!prompt.starts_with(received.bytes)) {
    return failure(Outcome::unexpected_bytes,
                   "expected the " + name + ", got " + shown(received.bytes));
  }
  const bool nothing = received.bytes.empty();
  if (received.timed_out()) {
    return failure(Outcome::timed_out,
                   (nothing ? "waiting for the " : "waiting for the rest of the ") + name);
  }
  if (nothing && first) {
    // A server closes before its first prompt when it refuses the connection or is stopping.
    return failure(Outcome::no_prompt,
                   received.ending() + " before its " + name +
                       (received.error == 0 ? "; it may have refused the connection under its "
                                              "per-address limit, or be stopping"
                                            : ""));
  }
  return failure(Outcome::closed_early,
                 received.ending() + (nothing ? " before its " : " in the middle of its ") + name);
}

// The can't-open reply the server sends for `question`, line feed included: its text names the
// file as the server took it, up to the name's first zero byte.
std::string cant_open_reply(const Question& question) {
  const std::string_view name = question.file_name;
  return std::string(protocol::cant_open_prefix) + std::string(name.substr(0, name.find('\0'))) +
         protocol::cant_open_suffix + protocol::reply_end;
}

// Reads the reply line ("Answer:COUNT" or the can't-open text, with a line feed) into a Reply.
// `cant_open` is the can't-open reply to expect: a name may hold line feeds, which the server
// sends back inside that text, so the reply's line feed is not always its first.
Reply read_reply(const platform::Socket& socket, const std::string& cant_open) {
  Received received = receive(socket, max_reply_size, protocol::reply_end);
  if (received.error == 0 && received.bytes.size() < cant_open.size() &&
      cant_open.starts_with(received.bytes) && received.bytes.ends_with(protocol::reply_end)) {
    const Received rest = receive(socket, cant_open.size() - received.bytes.size());
    received.bytes += rest.bytes;
    received.error = rest.error;
    if (received.bytes != cant_open && received.timed_out()) {
      return failure(Outcome::timed_out,
                     "waiting for the rest of the reply: got " + shown(received.bytes));
    }
  }
  if (received.bytes == cant_open) {
    Reply reply;
    reply.outcome = Outcome::cant_open;
    reply.line = cant_open.substr(0, cant_open.size() - 1);
    return reply;
  }
  const std::size_t line_end = received.bytes.find(protocol::reply_end);
  if (line_end != std::string::npos && line_end + 1 < received.bytes.size()) {
    return failure(Outcome::unexpected_bytes,
                   "bytes after the reply line: " + shown(received.bytes));
  }
  if (line_end == std::string::npos) {
    if (received.bytes.size() >= max_reply_size) {
      return failure(Outcome::unexpected_bytes, "reply line too long: " + shown(received.bytes));
    }
    const std::string got = received.bytes.empty() ? "" : ": got " + shown(received.bytes);
    if (received.timed_out()) {
      return failure(
          Outcome::timed_out,
          (received.bytes.empty() ? "waiting for the reply" : "waiting for the rest of the reply") +
              got);
    }
    return failure(Outcome::closed_early, received.ending() + " before its reply was whole" + got);
  }
  Reply reply;
  reply.line = received.bytes.substr(0, received.bytes.size() - 1);
  const std::string_view line = reply.line;
  if (line.starts_with(protocol::answer_prefix)) {
    const std::string_view digits = line.substr(protocol::answer_prefix.size());
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), reply.count);
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
        digits.front() != '-') {
      reply.outcome = Outcome::answered;
      return reply;
    }
  } else if (line.starts_with(protocol::cant_open_prefix) &&
             line.ends_with(protocol::cant_open_suffix)) {
    reply.outcome = Outcome::cant_open;
    return reply;
  }
  reply.outcome = Outcome::unexpected_bytes;
  reply.detail = "not a reply the protocol has: " + shown(received.bytes);
  return reply;
}

}  // namespace

std::string check_question(const Question& question) {
  if (question.file_name.empty()) return "the file name is empty";
  if (question.file_name.size() > protocol::max_name_length) {
    return "the file name has " + std::to_string(question.file_name.size()) +
           " bytes; the protocol takes at most " + std::to_string(protocol::max_name_length);
  }
  return "";
}

std::string_view describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::answered:
      return "answered";
    case Outcome::cant_open:
      return "can't open";
    case Outcome::no_prompt:
      return "no prompt";
    case Outcome::closed_early:
      return "closed early";
    case Outcome::timed_out:
      return "timed out";
    case Outcome::unexpected_bytes:
      return "unexpected bytes";
    case Outcome::send_failed:
      return "send failed";
  }
  return "?";
}

std::string timed_out_after(std::chrono::milliseconds patience, std::string_view waiting_for) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(patience).count());
  return std::string("timed out after ") + seconds + " s " + std::string(waiting_for);
}

std::string describe_failure(const Reply& reply, std::chrono::milliseconds patience) {
  if (reply.outcome == Outcome::timed_out) return timed_out_after(patience, reply.detail);
  return std::string(describe(reply.outcome)) + ": " + reply.detail;
}

Reply ask(const platform::Socket& socket, const Question& question, Pace pace) {
  const std::string name_fields = length_field(question.file_name.size()) + question.file_name;
  const std::string symbol_fields = length_field(1) + static_cast<char>(question.symbol);
  const Reply broken_send = failure(Outcome::send_failed, "the connection broke while sending");

  if (pace == Pace::pipeline && !platform::send_all(socket, name_fields + symbol_fields))
    return broken_send;
  if (auto failed = check_prompt(receive(socket, protocol::filename_prompt.size()),
                                 protocol::filename_prompt, true)) {
    return *failed;
  }
  if (pace == Pace::wait_for_prompts && !platform::send_all(socket, name_fields))
    return broken_send;
  if (auto failed = check_prompt(receive(socket, protocol::symbol_prompt.size()),
                                 protocol::symbol_prompt, false)) {
    return *failed;
  }
  if (pace == Pace::wait_for_prompts && !platform::send_all(socket, symbol_fields))
    return broken_send;
  return read_reply(socket, cant_open_reply(question));
}

}  // namespace client
