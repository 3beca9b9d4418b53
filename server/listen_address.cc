// Listen addresses in text: IPv4 in dotted form, IPv6 in brackets (RFC 4291's text forms), a port.
#include "server/listen_address.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/whole_number.h"
#include "protocol/wire.h"

namespace server {
namespace {

// "a.b.c.d", each part 0 to 255 in decimal without a leading zero (which some read as octal).
bool parse_ipv4(std::string_view text, std::uint8_t* bytes) {
  // Each part is written as soon as it is read, so a refused address may leave some bytes changed:
  // callers must drop them on false.
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    const bool last = part == 3;
    // A dot has to follow each of the first three parts and none may follow the fourth: "1.2.3"
    // fails at its third part, "1.2.3.4.5" at its fourth.
    if (last != (dot == std::string_view::npos)) return false;
    const std::string_view digits = text.substr(0, dot);
    // "0" passes, "00" and "010" don't.
    if (digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) return false;
    const std::optional<std::int64_t> value = protocol::parse_whole_number(digits, 0, 255);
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
  // Nothing is a valid side of a "::", as before the gap in "::1" and on both sides of "::". An
  // address that is empty altogether still fails in parse_ipv6, which then wants 16 bytes.
  if (text.empty()) return 0;
  for (;;) {
    const size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    // Only a group with no colon after it may be an IPv4 address. It fills four bytes and so
    // counts as two groups against `most`.
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (written + 4 > most * 2 || !parse_ipv4(group, bytes + written)) return std::nullopt;
      return written + 4;
    }
    // An empty group comes from a single colon at either end, as in "1:" or ":1", and is refused.
    // The room is tested before anything is written, so `bytes` must hold at least most * 2 bytes.
    if (group.empty() || group.size() > 4 || written + 2 > most * 2) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
    // from_chars stops at the first character that isn't a hex digit and calls that a success, so
    // "12g4" is caught only by comparing where it ended.
    if (error != std::errc() || end != group.data() + group.size()) return std::nullopt;
    // High byte first, as addresses are stored: "2001" gives 0x20, then 0x01.
    bytes[written++] = static_cast<std::uint8_t>(value >> 8);
    bytes[written++] = static_cast<std::uint8_t>(value & 0xFF);
    if (colon == std::string_view::npos) return written;
    text.remove_prefix(colon + 1);
  }
}

// An IPv6 address in RFC 4291's text forms: eight groups, or fewer with one "::" for the zeros
// left out, the last 32 bits perhaps as an IPv4 address.
bool parse_ipv6(std::string_view text, std::array<std::uint8_t, 16>& address) {
  // The zeros that "::" stands for are never written later, so they have to be here from the
  // start.
  address = {};
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const std::optional<size_t> bytes = parse_groups(text, address.data(), 8);
    // Eight groups exactly: "1:2:3" gives 6 bytes and fails, and so does nullopt, which never
    // equals a number.
    return bytes == 16u;
  }
  // The search starts one character after the gap, not two, so that ":::" is refused as well.
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  std::array<std::uint8_t, 16> tail{};
  // Seven groups at most on both sides together, because here "::" stands for one group of zeros
  // or more.
  const std::optional<size_t> head_bytes = parse_groups(text.substr(0, gap), address.data(), 7);
  if (!head_bytes) return false;
  // "1:2::3" has 4 head bytes, which leaves 7 - 2 = 5 groups for the tail. Its 2 tail bytes are
  // then copied to the address's last two, and the ten between stay zero.
  const std::optional<size_t> tail_bytes =
      parse_groups(text.substr(gap + 2), tail.data(), 7 - *head_bytes / 2);
  if (!tail_bytes) return false;
  std::copy_n(tail.begin(), *tail_bytes, address.end() - static_cast<std::ptrdiff_t>(*tail_bytes));
  return true;
}

}  // namespace

// Returns an empty text on success, else what is wrong. The result is built in `parsed`, so
// `endpoint` is left as it was on an error.
std::string parse_listen_address(std::string_view text, platform::Endpoint& endpoint) {
  platform::Endpoint parsed{.port = protocol::default_port};
  std::string_view port;
  bool has_port = false;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return "no ']' after the IPv6 address";
    // In "[::1]:700" the bracket closes at 4: the address is the 3 characters from 1, and the rest
    // is ":700".
    const std::string_view address = text.substr(1, close - 1);
    // Tested before parsing, so that a zone gets its own message instead of "not an IPv6 address".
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
      // The flag tells "[::1]", which keeps the default port, from "[::1]:", whose empty port goes
      // on to the port check.
      has_port = true;
    }
  } else {
    // An IPv4 address with a port has one colon, so more of them mean an IPv6 address without its
    // brackets.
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
    const std::optional<std::int64_t> number = protocol::parse_whole_number(port, 1, 65535);
    if (!number) return "port '" + std::string(port) + "' is not a port from 1 to 65535";
    parsed.port = static_cast<std::uint16_t>(*number);
  }
  // Done before the address is handed out, so that the comparisons below work on addresses in this
  // one form.
  endpoint = platform::unmapped(parsed);
  return {};
}

bool is_any_address(const platform::Endpoint& endpoint) {
  // Looks at all the bytes for both families, so an IPv4 endpoint must leave those after its first
  // four at zero.
  return std::all_of(endpoint.address.begin(), endpoint.address.end(),
                     [](std::uint8_t byte) { return byte == 0; });
}

bool is_any_ipv6_address(const platform::Endpoint& endpoint) {
  return endpoint.family == platform::AddressFamily::ipv6 && is_any_address(endpoint);
}

bool wildcard_beside_specific(const platform::Endpoint& a, const platform::Endpoint& b) {
  // Two wildcards don't count here: with the same family and port they are the same address, which
  // listen_clash reports first. An IPv6 wildcard beside an IPv4 address isn't a clash either;
  // takes_ipv6_alone deals with that pair.
  return a.family == b.family && a.port == b.port && is_any_address(a) != is_any_address(b);
}

// Compares one new address with those listed before it and describes the first clash in their
// order, or returns an empty text. listed_lines runs parallel to `listed` and may be shorter.
std::string listen_clash(std::string_view text, const platform::Endpoint& address,
                         std::span<const platform::Endpoint> listed,
                         std::span<const int> listed_lines) {
  for (size_t at = 0; at < listed.size(); ++at) {
    const platform::Endpoint& earlier = listed[at];
    // The line of the configuration file the earlier address was given on, when it was.
    const int line = at < listed_lines.size() ? listed_lines[at] : 0;
    const std::string on_line = line > 0 ? "line " + std::to_string(line) : std::string();
    // The same address twice would fail to bind the second time, with an error that hides why.
    if (earlier == address) {
      return std::string(text) + " is listed already" + (line > 0 ? " (" + on_line + ")" : "");
    }
    if (wildcard_beside_specific(earlier, address)) {
      const std::string family = address.family == platform::AddressFamily::ipv6 ? "IPv6" : "IPv4";
      const std::string every = " takes that port on every " + family + " address";
      // Names whichever of the two is the wildcard, since the clash arises in either order.
      const std::string why =
          is_any_address(earlier)
              ? platform::endpoint_text(earlier) + ", which" + every
              : platform::endpoint_text(earlier) + "; " + std::string(text) + every;
      // With a line number, the reason goes into brackets after it. Without one, the earlier
      // address itself follows "clashes with", and the sentence depends on which of the two is the
      // wildcard.
      if (line > 0) return std::string(text) + " clashes with " + on_line + " (" + why + ")";
      if (is_any_address(earlier)) return std::string(text) + " clashes with " + why;
      return std::string(text) + " clashes with " + platform::endpoint_text(earlier) + " (" +
             std::string(text) + every + ")";
    }
  }
  return {};
}

std::vector<platform::Endpoint> listen_addresses_in_force(
    const std::vector<platform::Endpoint>& listen) {
  // With nothing listed the server still listens, on the default port.
  if (!listen.empty()) return listen;
  return {platform::Endpoint{.port = protocol::default_port}};
}

bool takes_ipv6_alone(const platform::Endpoint& local, std::span<const platform::Endpoint> all) {
  if (!is_any_ipv6_address(local)) return true;
  return std::any_of(all.begin(), all.end(), [&](const platform::Endpoint& other) {
    return other.family == platform::AddressFamily::ipv4 && other.port == local.port;
  });
}

std::string listen_addresses_text(std::span<const platform::Endpoint> addresses) {
  std::string text;
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Three addresses read "a, b and c", two "a and b"; an empty list gives an empty text.
    if (i > 0) text += i + 1 == addresses.size() ? " and " : ", ";
    text += platform::endpoint_text(addresses[i]);
    if (addresses[i].family == platform::AddressFamily::ipv6 &&
        !takes_ipv6_alone(addresses[i], addresses)) {
      text += " (IPv4 too)";
    }
  }
  return text;
}

}  // namespace server
