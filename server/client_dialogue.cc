// One connection's life: its arrival logged, the dialogue (prompts, length fields, name, symbol,
// one reply line), then its end.
#include "server/client_dialogue.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "counting/symbol_counter.h"
#include "log/console.h"
#include "log/escaping.h"
#include "protocol/wire.h"
#include "server/host_name_cache.h"
#include "server/length_field.h"
#include "server/online_users.h"

namespace server {
namespace {

using platform::Socket;
using protocol::filename_prompt;
using protocol::symbol_prompt;

using ExchangeBuffer = std::array<char, buffer_size>;

// The client's connection as the dialogue uses it. A receive that waits out the whole wait bound
// ends the client's part: it and every later receive bring nothing, as they do once a client has
// closed the connection, so that the dialogue ends as it does for such a client.
//
// The second prompt is held back while the client's next bytes are already there (it sent its
// question at once, without waiting for the prompt): it then goes out with the reply, in one send,
// and otherwise before the thread waits for the client. The bytes on the wire are the same either
// way.
struct ClientConnection {
  const Socket& socket;
  const platform::ServedFolder* served_folder = nullptr;
  bool fell_silent = false;
  std::string_view held_prompt = {};
};

// Sends the held prompt, if there is one, followed by `last_words` when there are some: the last
// bytes of the connection.
void send_last_words(ClientConnection& client, std::string_view last_words = {}) {
  const std::string_view prompt = std::exchange(client.held_prompt, {});
  if (prompt.empty() && last_words.empty()) return;
  std::array<char, symbol_prompt.size() + buffer_size> words;
  const size_t size = std::min(prompt.size() + last_words.size(), words.size());
  prompt.copy(words.data(), prompt.size());
  last_words.copy(words.data() + prompt.size(), size - prompt.size());
  platform::send_last(client.socket, std::span(words.data(), size));
}

// One receive of at most `buffer.size()` bytes from the client, as platform::receive_once. The log
// lines the thread holds (see logging::HeldLogLines), and the held prompt, stay held while what
// the client sent is already there to take; before a receive that has to wait for the client they
// are written and sent, so that the console shows every step, and the client has its prompt,
// before the thread waits.
std::ptrdiff_t receive_from(ClientConnection& client, std::span<char> buffer) {
  if (client.fell_silent) return 0;
  const std::ptrdiff_t ready = platform::receive_if_ready(client.socket, buffer);
  if (ready != platform::would_wait) return ready;
  logging::write_held_log_lines();
  if (!client.held_prompt.empty()) {
    platform::send_all(client.socket, std::exchange(client.held_prompt, {}));
  }
  const platform::ReceivedOrError received = platform::receive_telling_error(client.socket, buffer);
  if (received.size < 0 && platform::is_time_out(received.error)) {
    client.fell_silent = true;
    return 0;
  }
  return received.size;
}

// The bytes of one length field as received; the last character always stays zero.
struct LengthField {
  std::array<char, length_field_size + 1> bytes{};
  std::ptrdiff_t received = 0;

  std::string_view text() const { return bytes.data(); }
  int value() const { return read_length_field(text()); }
};

// Receives one length field: a single receive of at most two characters.
LengthField receive_length_field(ClientConnection& client) {
  LengthField field;
  field.received = receive_from(client, std::span(field.bytes.data(), length_field_size));
  return field;
}

// Receives at most `length` bytes into the start of the exchange buffer with one receive. A
// negative length reads nothing and counts as a failed receive (-1), so that it can never be
// mistaken for a receive that returned as many bytes as announced. A length of 0 reads nothing
// either: the empty field is complete at once (a receive of zero bytes would wait for the client's
// next bytes on some systems, and so hold a client that waits for its next prompt).
std::ptrdiff_t receive_field(ClientConnection& client, ExchangeBuffer& exchange, int length) {
  if (length < 0) return -1;
  if (length == 0) return 0;
  return receive_from(client, std::span(exchange.data(), static_cast<size_t>(length)));
}

// The exchange buffer's contents as text, up to the first zero byte. The buffer never receives
// more than 99 bytes, so it always holds one.
std::string_view text_in(const ExchangeBuffer& exchange) { return exchange.data(); }

// Counts the symbol (the first byte of the symbol field) in the named file and sends the reply
// line: "Answer:" and the count, or "(Server)Can't open NAME!", each with one line feed. No reply
// is made when the client has gone before its count was done.
void answer(ClientConnection& client, ExchangeBuffer& exchange,
            const counting::NameBuffer& name_buffer) {
  // The symbol is a byte of the file's text, as the name is of its name: logged as names are (on
  // Windows read in the ANSI code page, where byte E9 is é).
  logging::log_line("Get char:%s\n", logging::escape_file_name(text_in(exchange)).c_str());
  const auto symbol = static_cast<unsigned char>(exchange[0]);
  // A count may take long: the console shows the question first.
  logging::write_held_log_lines();
  // A long count stops as soon as its client's connection has broken: there is no one left to
  // answer. A client that has only shut its sending side down still waits for the answer.
  const counting::CountResult counted = counting::count_symbol(
      name_buffer.data(), symbol, [&client] { return !platform::peer_has_gone(client.socket); },
      {.served_folder = client.served_folder});
  exchange.fill(0);
  if (counted.outcome == counting::CountResult::Outcome::abandoned) return;

  constexpr std::string_view answer_prefix = protocol::answer_prefix;
  constexpr std::string_view cant_open_prefix = protocol::cant_open_prefix;
  const int formatted =
      counted.outcome == counting::CountResult::Outcome::counted
          ? std::snprintf(exchange.data(), exchange.size(), "%.*s%" PRId64,
                          static_cast<int>(answer_prefix.size()), answer_prefix.data(),
                          counted.symbols)
          : std::snprintf(exchange.data(), exchange.size(), "%.*s%s%c",
                          static_cast<int>(cant_open_prefix.size()), cant_open_prefix.data(),
                          name_buffer.data(), protocol::cant_open_suffix);
  // Two places stay free behind the reply text, for its line feed and a zero byte, so that the
  // buffer still holds a text; snprintf returns the length it would have needed, so a text that
  // did not fit (none does: the longest is the can't-open text of a max_name_length name) is cut.
  const size_t text_length = std::min(static_cast<size_t>(formatted), exchange.size() - 2);
  const std::string_view reply_text(exchange.data(), text_length);
  // The echo keeps the reply's own line feed, so the console shows an empty line after it. The
  // reply holds the name when the file can't be opened, so it is logged as the name is.
  std::string echoed = logging::escape_file_name(reply_text);
  echoed += protocol::reply_end;
  logging::log_line("Server:%s\n", echoed.c_str());
  exchange[text_length] = protocol::reply_end;
  // The reply is the connection's last word: it may go out with the connection's end.
  send_last_words(client, std::string_view(exchange.data(), text_length + 1));
  questions_answered.fetch_add(1, std::memory_order_relaxed);
}

// The connection's end: its sending side ended (with the reply, if that was held back for it),
// then its place on line given up, which writes the held log lines, and its dialogue marked as
// ended in `listed` (if the connection is listed), before the wait for the client to close, and
// the close.
void end_connection(Socket& client_socket, UserOnLine& user, Connection* listed) {
  const bool sending_ended = platform::end_sending(client_socket);
  user.leave();
  if (listed != nullptr) dialogue_ended(*listed);
  if (sending_ended) platform::linger(client_socket);
  client_socket.reset();
}

// How one dialogue runs: the bound on each wait for the client, the folder names are opened
// beneath, if any, and the connection as the live connections list it, if it is listed.
struct DialogueSettings {
  std::chrono::milliseconds wait_bound = client_wait_bound;
  const platform::ServedFolder* served_folder = nullptr;
  Connection* listed = nullptr;
};

// The dialogue with the client on `client_socket`, whose place on line is `user`, to the
// connection's end (see serve_client).
void run_dialogue(Socket& client_socket, UserOnLine& user, const DialogueSettings& settings) {
  if (const int error = platform::bound_receive_waits(client_socket, settings.wait_bound);
      error != 0) {
    // Without its bound, a client that says nothing would hold this thread until keepalive gives
    // up on it: the connection ends here, before its first prompt.
    logging::log_line_at(logging::Priority::error, "Error wait bound %d\n", error);
    end_connection(client_socket, user, settings.listed);
    return;
  }
  ClientConnection client{.socket = client_socket, .served_folder = settings.served_folder};
  ExchangeBuffer exchange{};
  platform::send_all(client_socket, filename_prompt);
  counting::NameBuffer name_buffer{};

  const LengthField name_length = receive_length_field(client);
  if (name_length.received > 0) {
    logging::log_line("Wait %s bytes...\n",
                      logging::escape_client_bytes(name_length.text()).c_str());
  }
  const int name_size = name_length.value();
  const std::ptrdiff_t name_received = receive_field(client, exchange, name_size);
  // The name is taken only when the receive did not fail and brought exactly the announced
  // number of bytes; otherwise the name stays empty, what did arrive stays in the exchange
  // buffer, and the dialogue still goes on to the symbol.
  if (name_received >= 0 && name_received == name_size) {
    const std::string_view name = text_in(exchange);
    logging::log_line("Get %d bytes:%s\n", static_cast<int>(name_received),
                      logging::escape_file_name(name).c_str());
    name.copy(name_buffer.data(), name_buffer.size() - 1);
    exchange.fill(0);
    client.held_prompt = symbol_prompt;  // sent before the next wait, or with the reply
  }

  const LengthField symbol_length = receive_length_field(client);
  if (symbol_length.received > 0) {
    logging::log_line("Wait %s byte(s)...\n",
                      logging::escape_client_bytes(symbol_length.text()).c_str());
  }
  const std::ptrdiff_t symbol_received = receive_field(client, exchange, symbol_length.value());
  if (symbol_received > 0) answer(client, exchange, name_buffer);
  send_last_words(client);  // a prompt still held, when no reply went with it

  end_connection(client_socket, user, settings.listed);
}

}  // namespace

std::atomic<std::uint64_t> questions_answered{0};

int serve_client(Socket client_socket, std::chrono::milliseconds wait_bound) {
  UserOnLine user(UserOnLine::AlreadyCounted{});
  run_dialogue(client_socket, user, {.wait_bound = wait_bound});
  return 0;
}

void serve_connection(Connection& connection,
                      const platform::ServedFolder* served_folder) noexcept {
  Socket socket = std::move(connection.socket);
  try {
    logging::HeldLogLines held_lines;
    UserOnLine user(cached_peer_host_name(connection.peer), connection.peer);
    run_dialogue(socket, user, {.served_folder = served_folder, .listed = &connection});
  } catch (...) {
    // Memory ran short: the connection ends. Its place on line, if it had one, was given up on
    // the way out, and its socket closes as this returns.
  }
}

}  // namespace server
