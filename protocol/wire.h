// The question-and-answer protocol on the server's TCP port, as both ends speak it:
// clang-format off
//
//   server                                  client
//   filename_prompt                 --->
//                                   <---    name length (two decimal characters), name
//   symbol_prompt                   --->
//                                   <---    symbol-field length, symbol field (first byte counts)
//   reply line ("Answer:COUNT" or
//   "(Server)Can't open NAME!",
//   then reply_end)                 --->
//   closes the connection
//
// clang-format on
// Each client field is taken by one receive of the announced size, so a client sends each field
// whole; one question per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace protocol {

inline constexpr std::uint16_t default_port = 666;

// The prompts go out with their terminating zero byte, which clients expect.
inline constexpr std::string_view filename_prompt{"Enter filename up to 1024 bytes\r\n\0", 34};
inline constexpr std::string_view symbol_prompt{"Enter symbol for counting\r\n\0", 28};

// Each length field is at most this many decimal characters, so a name has at most 99 bytes.
inline constexpr std::size_t length_field_size = 2;
inline constexpr std::size_t max_name_length = 99;

// The two kinds of reply line: answer_prefix and the count in decimal, or cant_open_prefix, the
// name and cant_open_suffix; either ends with reply_end.
inline constexpr std::string_view answer_prefix = "Answer:";
inline constexpr std::string_view cant_open_prefix = "(Server)Can't open ";
inline constexpr char cant_open_suffix = '!';
inline constexpr char reply_end = '\n';

}  // namespace protocol
