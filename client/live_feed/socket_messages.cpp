// The Engine.IO 4 / socket.io conversation of the live feed. Every rule is
// strict: anything outside the expected conversation, except events of other
// names, is refused and the caller ends the socket.
#include <array>

#include "client/json_bounded/bounded_json.h"
#include "client/live_feed/live_feed_session.h"
#include "core/json/record_reader.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

// The cap covers the whole message, type digits included, so the JSON of an event is at most
// 16,382 bytes once its "42" is cut off.
constexpr std::size_t kMaxSocketMessageBytes = 16384;
constexpr std::size_t kMaxHandshakeJsonBytes = 1024;
constexpr std::size_t kMaxEventJsonBytes = 16384;
constexpr std::size_t kMaxSidBytes = 128;
constexpr std::size_t kMaxEventNameBytes = 64;
constexpr std::size_t kMaxAlgoNameBytes = 64;
constexpr std::uint64_t kMinPingMs = 1000;
constexpr std::uint64_t kMaxPingMs = 60000;
constexpr std::uint64_t kMaxPayloadLimit = 10000000;
constexpr std::uint64_t kFeedVersion = 1000;

// The 1000 in this text is written out by hand and does not follow kFeedVersion; a change to one
// needs the same change here.
constexpr std::string_view kRegisterText = R"(42["register",{"version":1000,"ref":"/rigs/sha256"}])";
constexpr std::string_view kJoinText = R"(42["join","sha256"])";

// Takes the optional straight from read_text, so a member that is missing as text fails the same
// test as an empty or overlong one. Only the length is checked; the sid itself is not kept.
bool is_sid(const std::optional<std::string>& text) {
  return text && !text->empty() && text->size() <= kMaxSidBytes;
}

// The open packet: sid, upgrades (empty), pingInterval, pingTimeout and an
// optional maxPayload; returns the idle limit.
std::optional<std::uint64_t> read_open(std::string_view payload) {
  auto value = parse_json_value_bounded(payload, kMaxHandshakeJsonBytes);
  if (!value) return std::nullopt;
  // The position in this table is the index into `m` below, so a reordering must be made in both
  // places. Only maxPayload may be absent, and its slot is then null.
  static constexpr std::array<MemberRule, 5> kRules{{
      {"sid"}, {"upgrades"}, {"pingInterval"}, {"pingTimeout"}, {"maxPayload", true}}};
  auto members = read_record_members(*value, kRules, kRules.size());
  if (!members) return std::nullopt;
  const auto& m = *members;
  if (!is_sid(read_text(m[0]))) return std::nullopt;
  if (!m[1]->is_array() || !m[1]->empty()) return std::nullopt;
  const auto interval = read_unsigned(m[2], kMaxPingMs);
  const auto timeout = read_unsigned(m[3], kMaxPingMs);
  // Both times must lie between 1,000 and 60,000 ms, which keeps the returned sum between 2,000
  // and 120,000 and far from overflow.
  if (!interval || !timeout || *interval < kMinPingMs || *timeout < kMinPingMs) return std::nullopt;
  // The value is only validated, never stored: a limit of 0 or one above 10,000,000 refuses the
  // whole open packet.
  if (m[4] != nullptr) {
    const auto max_payload = read_unsigned(m[4], kMaxPayloadLimit);
    if (!max_payload || *max_payload == 0) return std::nullopt;
  }
  // The longest expected silence is one ping interval plus the grace after it: 25,000 and 20,000
  // give 45,000 ms.
  return *interval + *timeout;
}

bool read_connect(std::string_view payload) {
  auto value = parse_json_value_bounded(payload, kMaxHandshakeJsonBytes);
  if (!value) return false;
  auto members = read_record_members(*value, {"sid"});
  return members && is_sid(read_text((*members)[0]));
}

// The hint of a rental start: algo "sha256", algoname of 1 to 64 bytes (not
// passed on) and the rig id.
std::optional<std::string> read_rental_hint(const Json& value) {
  auto members = read_record_members(value, {"algo", "algoname", "rigid"});
  if (!members) return std::nullopt;
  const auto algo = read_text((*members)[0]);
  const auto algoname = read_text((*members)[1]);
  const auto rigid = read_text((*members)[2]);
  if (!algo || *algo != "sha256") return std::nullopt;
  if (!algoname || algoname->empty() || algoname->size() > kMaxAlgoNameBytes) return std::nullopt;
  if (!rigid) return std::nullopt;
  // The id arrives as JSON text, not as a number, and is passed on in the form parse_numeric_id
  // returns.
  auto id = parse_numeric_id(*rigid);
  if (!id) return std::nullopt;
  return std::move(*id);
}

// Nothing means the conversation is broken and must end; an empty outcome means the event was
// accepted with nothing to do. The payload must be an array of exactly a name and one argument, so
// an event with two arguments is refused whatever its name.
std::optional<MessageOutcome> handle_event(SocketSession& session, std::string_view payload) {
  auto value = parse_json_value_bounded(payload, kMaxEventJsonBytes);
  if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
  const Json& name_value = (*value)[0];
  if (!name_value.is_string()) return std::nullopt;
  // A reference into `value`, which therefore has to outlive every use of `name`.
  const std::string& name = name_value.get_ref<const std::string&>();
  if (name.size() > kMaxEventNameBytes) return std::nullopt;
  const Json& argument = (*value)[1];
  if (name == "version") {
    // 1000.0 is a different JSON number: only the integer counts.
    if (session.registered || !argument.is_number_unsigned() ||
        argument.get<std::uint64_t>() != kFeedVersion) {
      return std::nullopt;
    }
    // Set only after the version matched, so a second "version" event is refused and the two texts
    // below go out once per session.
    session.registered = true;
    return MessageOutcome{{std::string(kRegisterText), std::string(kJoinText)}, std::nullopt};
  }
  if (name == "pub_rental_start") {
    // A rental hint counts only after the version exchange; an earlier one ends the session
    // instead of being dropped.
    if (!session.registered) return std::nullopt;
    auto rig_id = read_rental_hint(argument);
    if (!rig_id) return std::nullopt;
    return MessageOutcome{{}, std::move(rig_id)};
  }
  return MessageOutcome{};  // another market's or another kind's event
}

}  // namespace

// Moves the session one way through opened, connected and registered, and each flag is set only
// once its packet passed every check. A refusal leaves the session as it was.
std::optional<MessageOutcome> handle_socket_message(SocketSession& session,
                                                    std::string_view message) {
  if (message.empty() || message.size() > kMaxSocketMessageBytes) return std::nullopt;
  if (message.front() == '0') {
    if (session.opened) return std::nullopt;
    auto idle_limit = read_open(message.substr(1));
    if (!idle_limit) return std::nullopt;
    session.idle_limit_ms = *idle_limit;
    session.opened = true;
    return MessageOutcome{{"40"}, std::nullopt};
  }
  if (!session.opened) return std::nullopt;
  // Compared as a whole, so "2" followed by any data is refused. A ping is answered as soon as the
  // session is opened, even before the connect reply.
  if (message == "2") return MessageOutcome{{"3"}, std::nullopt};
  if (message.size() == 1) return std::nullopt;
  if (message.starts_with("40")) {
    // A second connect reply is refused, as is a bare "40", whose empty payload is not JSON.
    if (session.connected || !read_connect(message.substr(2))) return std::nullopt;
    session.connected = true;
    return MessageOutcome{};
  }
  if (!session.connected) return std::nullopt;
  if (message.starts_with("42")) return handle_event(session, message.substr(2));
  return std::nullopt;
}

}  // namespace bw
