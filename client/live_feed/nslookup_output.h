#pragma once
// The resolver's output, in the form Windows nslookup prints: a block naming
// the DNS server, a blank line, then "Name:" and "Address:"/"Addresses:"
// lines (continuation lines hold further addresses).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bw {

inline constexpr std::size_t kMaxResolverOutputBytes = 4096;
inline constexpr std::size_t kMaxResolvedAddresses = 16;

struct ResolvedAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4, network order
  std::uint16_t port = 0;
  friend bool operator==(const ResolvedAddress&, const ResolvedAddress&) = default;
};

// The addresses printed for `host` (the "Name:" line compared ignoring ASCII
// case and trailing full stops), without repeats, in printed order, at most
// 16, each with `port`. Nothing for output of 4,097 bytes or more, no
// matching name, no address, or any later line that is not an address.
std::optional<std::vector<ResolvedAddress>> parse_nslookup_output(std::string_view output,
                                                                  std::string_view host,
                                                                  std::uint16_t port);

}  // namespace bw
