/*
 * Feeds sample nslookup text to parse_nslookup_output and compares the addresses that come back,
 * or checks that the text is refused. Most cases go through parse(), which puts the resolver's own
 * server block in front of the answer and fixes the host and port. texts() then turns the result
 * into printable addresses that can be compared with plain strings. Cases about the server block
 * itself or the total length call the parser directly, since they need control of the whole input.
 */
#include "client/live_feed/nslookup_output.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

// How Windows nslookup prints its answers (CRLF line ends).
constexpr std::string_view kServerBlock = "Server:  UnKnown\r\nAddress:  192.168.1.1\r\n\r\n";

// A refused parse also comes back as an empty list, so a case that expects addresses fails on the
// comparison instead of dereferencing an empty optional.
std::vector<std::string> texts(const std::optional<std::vector<ResolvedAddress>>& addresses) {
  std::vector<std::string> out;
  if (!addresses) return out;
  for (const ResolvedAddress& a : *addresses) {
    // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator, so the one buffer
    // serves both families.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(a.ipv6 ? AF_INET6 : AF_INET, a.bytes.data(), text, sizeof(text));
    out.emplace_back(text);
    EXPECT_EQ(a.port, 443);
  }
  return out;
}

std::optional<std::vector<ResolvedAddress>> parse(std::string_view answer) {
  return parse_nslookup_output(std::string(kServerBlock) + std::string(answer), "feed.example.com", 443);
}

TEST(NslookupOutput, WindowsAnswersGiveTheirAddressesInOrder) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> addresses;
  };
  const std::vector<Case> cases = {
      {"one address", "Non-authoritative answer:\r\nName:    feed.example.com\r\nAddress:  104.16.1.2\r\n\r\n",
       {"104.16.1.2"}},
      {"upper case name with a trailing full stop",
       "Name:    FEED.Example.COM.\r\nAddress:  104.16.1.2\r\n", {"104.16.1.2"}},
      {"continuation lines, repeats removed",
       "Non-authoritative answer:\r\nName:    feed.example.com\r\nAddresses:  104.16.1.2\r\n"
       "\t  104.16.1.3\r\n\t  104.16.1.2\r\n\t  2606:4700::6810:102\r\n\r\n",
       {"104.16.1.2", "104.16.1.3", "2606:4700::6810:102"}},
      {"line feeds only", "Name: feed.example.com\nAddress: 10.0.0.1\n", {"10.0.0.1"}},
      {"no-break spaces trimmed", "Name:\xC2\xA0" "feed.example.com\r\nAddress:\xE2\x80\x83" "10.0.0.1\r\n",
       {"10.0.0.1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(parse(c.answer)), c.addresses) << c.name;
}

TEST(NslookupOutput, AnythingButAddressesForTheHostFails) {
  // The answers are std::string, not const char*, so that the embedded NUL and the bytes after it
  // reach the parser; a C string would end at 10.0.0.1.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"alias target named", "Name:    edge.cdn.example\r\nAddress:  104.16.1.2\r\nAliases:  feed.example.com\r\n"},
      {"aliases after the addresses",
       "Name:    feed.example.com\r\nAddress:  104.16.1.2\r\nAliases:  www.example.com\r\n"},
      {"name without address", "Name:    feed.example.com\r\n\r\n"},
      {"not an address", "Name:    feed.example.com\r\nAddress:  104.16.1\r\n"},
      {"lower-case name label", "name:    feed.example.com\r\nAddress:  104.16.1.2\r\n"},
      {"NUL inside an address", std::string("Name: feed.example.com\r\nAddress: 10.0.0.1") + '\0' + "x\r\n"},
      {"invalid UTF-8 in an address", "Name: feed.example.com\r\nAddress: 10.0.0.1\xff\r\n"},
  };
  for (const auto& [name, answer] : cases) EXPECT_FALSE(parse(answer)) << name;
  // The server block alone names no host; its address is never taken.
  EXPECT_FALSE(parse_nslookup_output("Server:  UnKnown\r\nAddress:  192.168.1.1\r\n", "feed.example.com", 443));
  // A matching name and a good address are still refused when no server block precedes them.
  EXPECT_FALSE(parse_nslookup_output("Name: feed.example.com\r\nAddress: 10.0.0.1\r\n", "feed.example.com", 443));
}

TEST(NslookupOutput, AtMostSixteenAddressesAndAtMost4096Bytes) {
  std::string answer = "Name:    feed.example.com\r\nAddresses:  10.0.0.0\r\n";
  for (int i = 1; i < 20; ++i) answer += "\t  10.0.0." + std::to_string(i) + "\r\n";
  answer += "not an address after the sixteenth\r\n";
  auto sixteen = parse(answer);
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(sixteen->size(), 16U);
  EXPECT_EQ(texts(sixteen).back(), "10.0.0.15");

  std::string padded = std::string(kServerBlock) + "Name:    feed.example.com\r\nAddress:  10.0.0.1\r\n";
  // Blanks fill the text to exactly 4096 bytes, which is still accepted; one more makes 4097 and
  // the same answer is refused. The subtraction is unsigned, so the text before padding must stay
  // within 4096 bytes.
  padded.append(4096 - padded.size(), ' ');
  EXPECT_EQ(texts(parse_nslookup_output(padded, "feed.example.com", 443)), std::vector<std::string>{"10.0.0.1"});
  padded.push_back(' ');
  EXPECT_FALSE(parse_nslookup_output(padded, "feed.example.com", 443));
}

}  // namespace
}  // namespace bw
