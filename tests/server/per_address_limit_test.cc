// The per-address limit on its own: the refusal lines' rate for each address, the bounded table
// that remembers it, and the counting of connections while no limit is set. Each test uses
// addresses of its own: the counts and the table are the process's.
#include "server/per_address_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "tests/support/console_capture.h"
#include "tests/support/sockets.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

platform::Endpoint ipv6_endpoint(std::uint8_t fourth_group_low, std::uint8_t last) {
  platform::Endpoint peer{.family = platform::AddressFamily::ipv6, .port = 40000};
  peer.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0x05, 0, fourth_group_low, 0, 0, 0, 0, 0, 0, 0, last};
  return peer;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// One client refused again and again: its first refusal is written, those within a second of the
// last line written are not, and the next line after that second says how many were not.
TEST(RefusalLines, AtMostOneASecondForAnAddressTheNextSayingHowManyWereNot) {
  const platform::Endpoint peer = test_support::ipv4_endpoint(0xC0000201, 40000);  // 192.0.2.1
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(server::admit_under_limit_at(peer, 1, start), server::Admission::counted);
  const std::string line = "Refused [192.0.2.1]: 1 connections at once from this address already";
  struct Refusal {
    const char* name;
    milliseconds after_start;
    std::string written;  // empty: none
  };
  const Refusal refusals[] = {
      {"the first", milliseconds(0), line + "\n"},
      {"at once after it", milliseconds(0), ""},
      {"within the second", milliseconds(999), ""},
      {"a second after the line", milliseconds(1000), line + " (and 2 more since the last)\n"},
      {"within the next second", milliseconds(1500), ""},
      {"long after", milliseconds(60000), line + " (and 1 more since the last)\n"},
      {"a second later, none unwritten", milliseconds(61000), line + "\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    test_support::ConsoleCapture console;
    EXPECT_EQ(server::admit_under_limit_at(peer, 1, start + refusal.after_start),
              server::Admission::refused);
    EXPECT_EQ(console.text(), refusal.written);
  }

  // A client looping against the limit, as one that wrote 3,000 lines in 1.3 s.
  const Clock::time_point later = start + milliseconds(100000);
  test_support::ConsoleCapture console;
  for (int i = 0; i < 2999; ++i) {
    EXPECT_EQ(server::admit_under_limit_at(peer, 1, later + milliseconds(i / 3)),
              server::Admission::refused);
  }
  EXPECT_EQ(server::admit_under_limit_at(peer, 1, later + milliseconds(1300)),
            server::Admission::refused);
  EXPECT_EQ(console.text(), line + "\n" + line + " (and 2,998 more since the last)\n");
  server::leave_per_address_limit(peer);
}

// Each address has its own line's time, an IPv6 /64 one for the whole network, as the limit
// counts them.
TEST(RefusalLines, EachAddressHasItsOwnAndAnIpv6Slash64SharesOne) {
  const Clock::time_point now = Clock::now();
  struct Arrival {
    platform::Endpoint peer;
    std::string written;
  };
  const std::string ipv4_tail = "]: 1 connections at once from this address already\n";
  const std::string ipv6_tail =
      "]: 1 connections at once from this address's /64 network already\n";
  const Arrival arrivals[] = {
      {test_support::ipv4_endpoint(0xC0000202, 40000), "Refused [192.0.2.2" + ipv4_tail},
      {test_support::ipv4_endpoint(0xC0000203, 40000), "Refused [192.0.2.3" + ipv4_tail},
      {ipv6_endpoint(0, 1), "Refused [2001:db8:5::1" + ipv6_tail},
      {ipv6_endpoint(0, 2), ""},  // the same /64
      {ipv6_endpoint(1, 1), "Refused [2001:db8:5:1::1" + ipv6_tail},
  };
  // Each over a limit of one; the second address of the /64 is counted with the first.
  for (const Arrival& arrival : arrivals) {
    if (arrival.written.empty()) continue;
    ASSERT_EQ(server::admit_under_limit_at(arrival.peer, 1, now), server::Admission::counted);
  }
  for (const Arrival& arrival : arrivals) {
    SCOPED_TRACE(platform::address_text(arrival.peer));
    test_support::ConsoleCapture console;
    EXPECT_EQ(server::admit_under_limit_at(arrival.peer, 1, now), server::Admission::refused);
    EXPECT_EQ(console.text(), arrival.written);
  }
  for (const Arrival& arrival : arrivals) {
    if (!arrival.written.empty()) server::leave_per_address_limit(arrival.peer);
  }
}

// Many addresses refused within one second: the table of line times stays within its bound, and
// every new address still has its first refusal written.
TEST(RefusalLines, TheTableOfTimesStaysWithinItsBoundUnderManyAddresses) {
  const Clock::time_point now = Clock::now();
  const std::uint64_t refused_before = server::refused_connections();
  constexpr std::uint32_t benchmark_network = 0xC6120000;  // 198.18.0.0/15
  const std::uint32_t addresses = 3 * server::most_refusal_line_addresses;
  test_support::ConsoleCapture console;
  for (std::uint32_t i = 0; i < addresses; ++i) {
    const platform::Endpoint peer = test_support::ipv4_endpoint(benchmark_network + i, 40000);
    ASSERT_EQ(server::admit_under_limit_at(peer, 1, now), server::Admission::counted);
    ASSERT_EQ(server::admit_under_limit_at(peer, 1, now), server::Admission::refused);
    server::leave_per_address_limit(peer);
    ASSERT_LE(server::refusal_line_addresses(), server::most_refusal_line_addresses);
  }
  EXPECT_EQ(occurrences(console.text(), "Refused ["), addresses);
  EXPECT_EQ(server::refused_connections() - refused_before, addresses);
  // The address refused last is still remembered, though its count has gone.
  const platform::Endpoint last = test_support::ipv4_endpoint(benchmark_network + addresses - 1, 0);
  ASSERT_EQ(server::admit_under_limit_at(last, 1, now), server::Admission::counted);
  const std::string before = console.text();
  EXPECT_EQ(server::admit_under_limit_at(last, 1, now), server::Admission::refused);
  EXPECT_EQ(console.text(), before);
  server::leave_per_address_limit(last);
}

// A limit set while clients are on line (a reload) counts the connections admitted while there was
// none.
TEST(PerAddressCount, ConnectionsAdmittedWithoutALimitCountUnderALaterOne) {
  const platform::Endpoint peer = test_support::ipv4_endpoint(0xCB007101, 40000);  // 203.0.113.1
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(server::admit_under_limit_at(peer, 0, now), server::Admission::counted);
  }
  test_support::ConsoleCapture console;
  EXPECT_EQ(server::admit_under_limit_at(peer, 3, now), server::Admission::refused);
  EXPECT_EQ(console.text(),
            "Refused [203.0.113.1]: 3 connections at once from this address already\n");
  EXPECT_EQ(server::admit_under_limit_at(peer, 4, now), server::Admission::counted);
  server::leave_per_address_limit(peer);
  server::leave_per_address_limit(peer);
  EXPECT_EQ(server::admit_under_limit_at(peer, 3, now), server::Admission::counted);
  // No limit again: never refused, however many.
  EXPECT_EQ(server::admit_under_limit_at(peer, 0, now), server::Admission::counted);
  for (int i = 0; i < 4; ++i) server::leave_per_address_limit(peer);
}

}  // namespace
