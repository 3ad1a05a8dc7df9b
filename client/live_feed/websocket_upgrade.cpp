/*
 * Builds the HTTP/1.1 request that asks a socket.io endpoint to switch to WebSocket, and judges
 * the reply head. The caller sends a key in the request and must pass the same key to the check,
 * which derives the expected accept value from it. The check splits the head into a map of
 * lower-case names to trimmed values, then tests that map. No state is kept between calls.
 */
#include "client/live_feed/websocket_upgrade.h"

#include <openssl/evp.h>

#include <array>
#include <map>

#include "client/http/http_agent.h"
#include "core/util/ascii.h"
#include "core/util/base64.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// A fixed list rather than std::isspace, which depends on the locale and is undefined for negative
// char values.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// White space around header values and list items.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Walks a comma-separated list: in "keep-alive, Upgrade" the comma is at 10, the first item does
// not match, and removing 11 characters leaves " Upgrade", which matches once trimmed.
bool has_upgrade_item(std::string_view value) {
  while (true) {
    const std::size_t comma = value.find(',');
    if (equals_ignoring_case(trim(value.substr(0, comma)), "upgrade")) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

// The three arguments go in verbatim, so they must hold no CR or LF, which would end a header line
// early.
std::string build_upgrade_request(std::string_view host, std::string_view web_origin,
                                  std::string_view key) {
  std::string request = "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n";
  request.append("Host: ").append(host).append("\r\n");
  request.append("Upgrade: websocket\r\n");
  request.append("Connection: Upgrade\r\n");
  request.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
  request.append("Sec-WebSocket-Version: 13\r\n");
  request.append("Origin: ").append(web_origin).append("\r\n");
  request.append("User-Agent: ").append(kProductUserAgent).append("\r\n");
  request.append("\r\n");
  return request;
}

// The key is hashed as the text that was sent, not decoded first. The 20-byte digest becomes 28
// characters, the last one "=".
std::string websocket_accept_for(std::string_view key) {
  const std::string input = std::string(key) + std::string(kWebSocketGuid);
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    return {};  // matches no header value: the check then fails
  }
  return base64_encode(digest);
}

Status<SocketError> check_websocket_upgrade(std::string_view head, std::string_view key) {
  if (!is_valid_utf8(head)) return Err{SocketError::Protocol};
  std::map<std::string, std::string, std::less<>> headers;
  bool first = true;
  std::string_view rest = head;
  while (true) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (first) {
      if (line != "HTTP/1.1 101 Switching Protocols") return Err{SocketError::Protocol};
      first = false;
    } else if (!line.empty()) {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Err{SocketError::Protocol};
      // Lower-casing makes the lookups below independent of the server's spelling; a repeated name
      // keeps its last value.
      headers[ascii_lower(line.substr(0, colon))] = std::string(trim(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  const std::string expected = websocket_accept_for(key);
  const auto accept = headers.find("sec-websocket-accept");
  // Base64 is case-sensitive, so this comparison is exact, unlike the ones for upgrade and
  // connection.
  if (expected.empty() || accept == headers.end() || accept->second != expected) {
    return Err{SocketError::Protocol};
  }
  const auto upgrade = headers.find("upgrade");
  if (upgrade == headers.end() || !equals_ignoring_case(upgrade->second, "websocket")) {
    return Err{SocketError::Protocol};
  }
  const auto connection = headers.find("connection");
  if (connection == headers.end() || !has_upgrade_item(connection->second)) {
    return Err{SocketError::Protocol};
  }
  // The request offered neither, so a reply that selects one does not answer it.
  if (headers.contains("sec-websocket-extensions") || headers.contains("sec-websocket-protocol")) {
    return Err{SocketError::Protocol};
  }
  return Ok<SocketError>();
}

}  // namespace bw
