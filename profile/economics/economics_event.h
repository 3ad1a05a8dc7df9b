#pragma once
// One entry of the owner-economics journal: a signed, hash-chained event for
// one rig, stored as the canonical JSON of the whole event. Four kinds: the
// owner saved economics (LocalSet), a put to the service was prepared with
// its exact request bytes (PreparedPut), the service answered that put
// (CompletedPut), a get and its answer were observed (ObservedGet).
//
// In memory an event holds its texts as stored; digests, identifiers and
// base64url texts are checked when the event is verified and applied.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/economics/owner_economics.h"
#include "core/json/json.h"
#include "core/util/result.h"
#include "profile/economics/server_head.h"
#include "profile/profile_error.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw::economics {

inline constexpr std::string_view kEconomicsEventDomain = record_domain::kEconomicsEvent;
// The journal's lifetime limit; sequences run from 1 to this.
inline constexpr std::uint64_t kMaxEconomicsEvents = 65'536;
// The stored form of one event, in bytes.
inline constexpr std::size_t kMaxEconomicsEventBytes = 262'144;

struct LocalSet {
  std::string rig_id;
  std::uint64_t local_revision = 0;
  OwnerEconomicsWire owner_economics;
  std::string owner_document_digest;
  std::uint64_t recorded_at = 0;
  friend bool operator==(const LocalSet&, const LocalSet&) = default;
};

struct PreparedPut {
  std::string rig_id;
  std::uint64_t local_revision = 0;
  std::string owner_document_digest;
  std::string request_id;
  std::string request_intent;
  std::string pending_bytes;  // base64url of the put's stored pending record
  std::uint64_t recorded_at = 0;
  friend bool operator==(const PreparedPut&, const PreparedPut&) = default;
};

struct CompletedPut {
  std::string rig_id;
  std::uint64_t local_revision = 0;
  std::string owner_document_digest;
  std::string request_id;
  std::string request_intent;
  std::string response_bytes;  // base64url of the reply body as received
  std::string response_sha256;
  ServerHead server;
  std::uint64_t recorded_at = 0;
  friend bool operator==(const CompletedPut&, const CompletedPut&) = default;
};

struct ObservedGet {
  std::string rig_id;
  std::string request_id;
  std::string request_intent;
  std::string request_bytes;  // base64url of the get's stored pending record
  std::string response_bytes;
  std::string response_sha256;
  ServerHead server;
  std::uint64_t recorded_at = 0;
  friend bool operator==(const ObservedGet&, const ObservedGet&) = default;
};

// Variant index 0 to 3 in this order.
using EventData = std::variant<LocalSet, PreparedPut, CompletedPut, ObservedGet>;

struct Event {
  std::string domain;
  std::uint64_t sequence = 0;
  std::uint64_t recorded_generation = 0;
  std::optional<std::string> previous_sha256;  // none exactly for the first event
  EventData data;
  std::string signature;
  friend bool operator==(const Event&, const Event&) = default;
};

// "local_set", "prepared_put", "completed_put" or "observed_get".
std::string_view event_kind_tag(const EventData& data);

// The value tree: `previous_sha256` null when absent, `data` with its `kind`
// beside the variant's members, `server` with all five members.
Json economics_event_to_value(const Event& event);

// The stored form: canonical JSON of the whole event. Corrupt when it cannot
// be encoded, Overflow outside 1 to 262,144 bytes.
ProfileResult<std::string> economics_event_bytes(const Event& event);
// Lowercase hex SHA-256 of the stored form; its errors pass through.
ProfileResult<std::string> economics_event_sha256(const Event& event);
// Canonical JSON of the event without `signature`; Corrupt when it cannot be
// encoded.
const SignedRecordKind<Event>& economics_event_kind();

// One JSON object (white space around it allowed) of exactly the event's
// members (`previous_sha256` may be missing and then reads as absent); `data`
// of exactly its kind's members with `kind` anywhere among them; the owner
// economics by its own record rules. The failure says why; callers report it
// as Corrupt and the text never leaves the profile store.
Result<Event, std::string> read_economics_event(std::string_view bytes);

}  // namespace bw::economics
