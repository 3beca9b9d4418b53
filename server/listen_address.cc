// Listen addresses in text: IPv4 in dotted form, IPv6 in brackets (RFC 4291's text forms), a port.
#include "server/listen_address.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include "protocol/wire.h"

namespace server {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number from `first` to `most`, without sign or blanks; nullopt otherwise.
std::optional<unsigned> whole_number(std::string_view text, unsigned first, unsigned most) {
  unsigned value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < first || value > most) {
    return std::nullopt;
  }
  return value;
}

// "a.b.c.d", each part 0 to 255 in decimal without a leading zero (which some read as octal).
bool parse_ipv4(std::string_view text, std::uint8_t* bytes) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    const bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return false;
    const std::string_view digits = text.substr(0, dot);
    if (digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) return false;
    const std::optional<unsigned> value = whole_number(digits, 0, 255);
    if (!value) return false;
    bytes[part] = static_cast<std::uint8_t>(*value);
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

// Groups of one to four hex digits separated by ':', the last one or two of which may be an IPv4
// address: at most `most` groups' worth, written into `bytes`. Returns how many bytes, or nullopt.
std::optional<size_t> parse_groups(std::string_view text, std::uint8_t* bytes, size_t most) {
  size_t written = 0;
  if (text.empty()) return 0;
  for (;;) {
    const size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (written + 4 > most * 2 || !parse_ipv4(group, bytes + written)) return std::nullopt;
      return written + 4;
    }
    if (group.empty() || group.size() > 4 || written + 2 > most * 2) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    if (error != std::errc() || end != group.data() + group.size()) return std::nullopt;
    bytes[written++] = static_cast<std::uint8_t>(value >> 8);
    bytes[written++] = static_cast<std::uint8_t>(value & 0xFF);
    if (colon == std::string_view::npos) return written;
    text.remove_prefix(colon + 1);
  }
}

// An IPv6 address in RFC 4291's text forms: eight groups, or fewer with one "::" for the zeros
// left out, the last 32 bits perhaps as an IPv4 address.
bool parse_ipv6(std::string_view text, std::array<std::uint8_t, 16>& address) {
  address = {};
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const std::optional<size_t> bytes = parse_groups(text, address.data(), 8);
    return bytes == 16u;
  }
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  std::array<std::uint8_t, 16> tail{};
  const std::optional<size_t> head_bytes = parse_groups(text.substr(0, gap), address.data(), 7);
  if (!head_bytes) return false;
  const std::optional<size_t> tail_bytes =
      parse_groups(text.substr(gap + 2), tail.data(), 7 - *head_bytes / 2);
  if (!tail_bytes) return false;
  std::copy_n(tail.begin(), *tail_bytes, address.end() - static_cast<std::ptrdiff_t>(*tail_bytes));
  return true;
}

}  // namespace

std::string parse_listen_address(std::string_view text, platform::Endpoint& endpoint) {
  platform::Endpoint parsed{.port = protocol::default_port};
  std::string_view port;
  bool has_port = false;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return "no ']' after the IPv6 address";
    const std::string_view address = text.substr(1, close - 1);
    if (address.find('%') != std::string_view::npos) {
      return "an address with a zone (%) can't be listened on here";
    }
    if (!parse_ipv6(address, parsed.address)) {
      return "'" + std::string(address) + "' is not an IPv6 address";
    }
    parsed.family = platform::AddressFamily::ipv6;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return "no ':' between the address and the port";
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    if (std::count(text.begin(), text.end(), ':') > 1) {
      return "an IPv6 address is written in brackets: [" + std::string(text) + "]";
    }
    const size_t colon = text.find(':');
    const std::string_view address = text.substr(0, colon);
    if (!parse_ipv4(address, parsed.address.data())) {
      return "'" + std::string(address) +
             "' is not an IPv4 address in dotted form (or an IPv6 address in brackets)";
    }
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port) {
    const std::optional<unsigned> number = whole_number(port, 1, 65535);
    if (!number) return "port '" + std::string(port) + "' is not a port from 1 to 65535";
    parsed.port = static_cast<std::uint16_t>(*number);
  }
  endpoint = platform::unmapped(parsed);
  return {};
}

bool is_any_ipv6_address(const platform::Endpoint& endpoint) {
  return endpoint.family == platform::AddressFamily::ipv6 &&
         std::all_of(endpoint.address.begin(), endpoint.address.end(),
                     [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace server
