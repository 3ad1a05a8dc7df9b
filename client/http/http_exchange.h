#pragma once
// One HTTP exchange on an agent's easy handle, shared by the service and the
// marketplace senders. The head and the body are bounded here, in libcurl's
// callbacks, because libcurl's own checks are looser: the head by
// kMaxResponseHeadBytes (interim 1xx heads and the final head together), the
// body by a limit the sender picks once it has seen the head (or it reads no
// body at all).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/http/http_agent.h"
#include "core/util/secret_bytes.h"

namespace bw {

struct HttpRequest {
  bool post = false;  // POST with `body`, else GET without a body
  std::string_view url;
  // Header lines "Name: value", sent in this order after libcurl's Host and
  // User-Agent. The values must hold no CR, LF or NUL.
  std::span<const std::string_view> headers;
  std::span<const std::uint8_t> body;  // sent from the caller's buffer, not copied
  // When set: raised before the call, nothing is sent; raised during it, the
  // exchange ends (NoHead or BodyFailed) at libcurl's next progress call,
  // about once a second while nothing moves.
  const std::atomic<bool>* cancel = nullptr;
};

// The header fields the senders look at, as received: name, colon, the
// surrounding blanks and the line end removed. A field given on several lines
// is joined with ", ", as HTTP reads repeated fields.
struct HttpHead {
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;
  std::optional<std::string> content_type;
  std::optional<std::string> content_encoding;
  std::optional<std::string> content_length;
  std::optional<std::string> age;
};

struct BodyPlan {
  bool read = false;      // false: the exchange ends at the head
  std::size_t limit = 0;  // more than this many body bytes ends it as over limit
};

enum class ExchangeEnd : std::uint8_t {
  // No complete final head: address, connection, TLS, time-out, a head over
  // the limit, any client error.
  NoHead,
  // libcurl refused a header line after the status line (a content-length it
  // cannot read, for instance); `head` holds what came before it.
  MalformedHead,
  // The plan said not to read the body.
  Stopped,
  BodyComplete,
  BodyOverLimit,
  // The body's read failed (time-out, connection closed early, ...).
  BodyFailed,
};

struct ExchangeResult {
  ExchangeEnd end = ExchangeEnd::NoHead;
  HttpHead head;
  SecretBytes body;  // the whole body for BodyComplete; wiped when released
};

// Runs one request; `plan` is called once with the final response head.
ExchangeResult perform_exchange(HttpAgent& agent, const HttpRequest& request,
                                const std::function<BodyPlan(const HttpHead&)>& plan);

// The status code of a status line ("HTTP/1.1 200 OK" -> 200), its line end
// removed; 0 when the line is no status line.
std::uint16_t parse_status_line(std::string_view line);

// Header value checks shared by both senders.
// Some CR, LF or NUL: a byte that would split or cut short a request line.
bool has_control_bytes(std::string_view text);
// Tab or 0x20 to 0x7E, the bytes an HTTP header value may show as text.
bool is_visible_ascii(std::string_view value);
// Exactly "identity", any letter case.
bool is_identity_encoding(std::string_view value);
// A content-length: ASCII digits only, at least one, within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// The media type (before the first ';', blanks trimmed) is application/json,
// any letter case; the whole value is visible ASCII.
bool is_json_content_type(std::string_view value);

}  // namespace bw
