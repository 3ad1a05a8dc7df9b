/*
 * Turns the raw output of a name lookup into a list of socket addresses, or nothing. The bytes are
 * first made valid UTF-8, then read line by line through stages that never go back: skip to the
 * first blank line, find the name line matching the host, then collect addresses. In the last
 * stage a single unreadable line discards the addresses already collected.
 */
#include "client/live_feed/nslookup_output.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Invalid sequences become U+FFFD, one per byte that starts no scalar.
std::string decode_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: each replaced byte grows to three, so the result can be longer than the
  // input.
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (auto scalar = decode_utf8_scalar(bytes, at)) {
      out.append(bytes.substr(at, scalar->end - at));
      at = scalar->end;
    } else {
      out.append(kReplacement);
      ++at;
    }
  }
  return out;
}

// The text without Unicode white space at either end. The text is valid
// UTF-8 here, so a scalar value ends where the next begins.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto scalar = decode_utf8_scalar(text, begin);
    if (!scalar || !is_unicode_white_space(scalar->value)) break;
    begin = scalar->end;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte: for a trailing C2 A0 (no-break space),
    // start moves from A0 to C2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0U) == 0x80U) --start;
    auto scalar = decode_utf8_scalar(text, start);
    if (!scalar || !is_unicode_white_space(scalar->value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<ResolvedAddress> parse_address(std::string_view text, std::uint16_t port) {
  // inet_pton stops at the first NUL, so without this check an address followed by NUL and other
  // text would be accepted.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  ResolvedAddress address;
  address.port = port;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.ipv6 = true;
    return address;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ResolvedAddress>> parse_nslookup_output(std::string_view output,
                                                                  std::string_view host,
                                                                  std::uint16_t port) {
  if (output.size() > kMaxResolverOutputBytes) return std::nullopt;
  const std::string text = decode_lossy(output);
  std::vector<ResolvedAddress> addresses;
  bool past_server_block = false;
  bool matched = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A carriage return before the line feed is part of the line end; the
    // trim below removes it with the other white space.
    const std::string_view line = trim_unicode(rest.substr(0, end));
    // Consumed before any continue below, so every pass shortens the rest; a last line without a
    // line feed empties it.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!past_server_block) {
      past_server_block = line.empty();
      continue;
    }
    if (!matched) {
      if (!line.starts_with("Name:")) continue;
      std::string_view name = trim_unicode(line.substr(5));
      while (!name.empty() && name.back() == '.') name.remove_suffix(1);
      // Another host's name leaves this false, and its address lines are then skipped for lacking
      // "Name:". After a match, a further "Name:" line reaches parse_address and refuses the
      // output.
      matched = equals_ignoring_case(name, host);
      continue;
    }
    std::string_view value = line;
    if (value.starts_with("Addresses:")) {
      value = trim_unicode(value.substr(10));
    } else if (value.starts_with("Address:")) {
      value = trim_unicode(value.substr(8));
    }
    if (value.empty()) continue;
    auto address = parse_address(value, port);
    if (!address) return std::nullopt;
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
      // Lines after the sixteenth distinct address are not read, so they cannot refuse the output.
      if (addresses.size() == kMaxResolvedAddresses) return addresses;
    }
  }
  if (!matched || addresses.empty()) return std::nullopt;
  return addresses;
}

}  // namespace bw
