/*
 * Converts journal events between their in-memory form and their stored canonical JSON, in both
 * directions. Writing goes through one value tree, which the signing kind and the stored bytes
 * share, and the digest is taken over those bytes. Reading parses strictly, picks the data kind
 * first and then accepts just that kind's members, reporting the first fault as text. The reader
 * checks shape and types and leaves signatures, digests and the chain to the replay. A member
 * added to an event has to appear in both the writer and the reader, or written events no longer
 * read back.
 */
#include "profile/economics/economics_event.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "profile/side_records/event_data_kinds.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw::economics {
namespace {

// The variant index is the kind: a data kind names the alternative at its
// own position.
template <EventDataKind Kind, class Alternative>
constexpr bool kAt =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Kind), EventData>,
                   Alternative>;
// A kind without an alternative, or an alternative without a kind name, stops the build here,
// because the casts between index and kind below have no check at run time.
static_assert(std::variant_size_v<EventData> == kEventDataKindNames.size());
// Equal counts would not notice a reordering. If PreparedPut and CompletedPut changed places in
// the variant, index 1 would write a completed put under the prepared put's tag; these position
// checks refuse that.
static_assert(kAt<EventDataKind::LocalSet, LocalSet> &&
              kAt<EventDataKind::PreparedPut, PreparedPut> &&
              kAt<EventDataKind::CompletedPut, CompletedPut> &&
              kAt<EventDataKind::ObservedGet, ObservedGet>);

// Joins several lambdas into one callable, so that std::visit picks the one taking the alternative
// held. An alternative that no lambda accepts is a compile error rather than a silent gap.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base list from the lambdas in the braces, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Reads the members of one object, stopping at the first fault with its text.
class MemberReader {
 public:
  // Keeps a reference to the object, so the parsed tree must outlive the reader. `where` is the
  // prefix that its fault text carries.
  MemberReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // Every member of the object must be one of `names`.
  bool only(std::initializer_list<std::string_view> names) {
    // Looks for members that are too many; a missing one is found later by need(). Both are
    // required to hold an object to exactly its members.
    for (const auto& [name, value] : object_.items()) {
      bool known = false;
      for (std::string_view allowed : names) known = known || allowed == name;
      if (!known) return fail("unknown member '" + name + "'");
    }
    return true;
  }
  // The same for a local save: `kind` and the local_set members.
  bool only_local_set() {
    for (const auto& [name, value] : object_.items()) {
      // `kind` is let through by name because it stands beside the local_set members and is not
      // looked up as one of them.
      if (name != "kind" && !local_set_member_index(name)) {
        return fail("unknown member '" + name + "'");
      }
    }
    return true;
  }
  // Records the fault itself when the member is missing, so callers just return false on null and
  // add no text of their own.
  const Json* need(std::string_view name) {
    const Json* member = find_member(object_, name);
    if (member == nullptr) fail("missing member '" + std::string(name) + "'");
    return member;
  }
  bool text(std::string_view name, std::string& out) {
    const Json* member = need(name);
    if (member == nullptr) return false;
    if (!member->is_string()) return fail(std::string(name) + ": a string is required");
    out = member->get<std::string>();
    return true;
  }
  bool u64(std::string_view name, std::uint64_t& out) {
    const Json* member = need(name);
    if (member == nullptr) return false;
    // Converts through as_u64 instead of a plain get, so a value that is no integer in range
    // becomes a fault and is not silently converted.
    auto number = as_u64(*member);
    if (!number) return fail(std::string(name) + ": an integer from 0 to 2^64-1 is required");
    out = *number;
    return true;
  }
  bool server(ServerHead& out) {
    const Json* member = need("server");
    if (member == nullptr) return false;
    auto head = read_server_head(*member);
    // The text from the server head reader is passed on with only this reader's prefix in front.
    if (!head) return fail(head.error());
    out = std::move(*head);
    return true;
  }
  bool owner_economics(OwnerEconomicsWire& out) {
    const Json* member = need("owner_economics");
    if (member == nullptr) return false;
    // The record reader also takes the positional array form; a stored
    // event holds the object only.
    if (!member->is_object()) return fail("owner_economics: an object is required");
    auto economics = decode_owner_economics(*member);
    if (!economics) return fail("owner_economics: " + economics.error().message);
    out = std::move(*economics);
    return true;
  }
  // Returns false in every case so that callers can write `return fail(...)`. Only the first
  // reason is kept; a later call cannot replace it, and the text names the fault that stopped the
  // reading.
  bool fail(const std::string& reason) {
    if (error_.empty()) error_ = where_ + ": " + reason;
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  const Json& object_;
  std::string where_;
  std::string error_;
};

// Each case chains its reads with &&, so the first failing read ends the chain and leaves its
// reason in `r`. The member check stands first: an object with an unknown member and a missing one
// is reported for the unknown one. `out` is assigned even on failure and then holds a partly
// filled value, so callers must look at the result before using it.
bool read_data(MemberReader& r, EventDataKind kind, EventData& out) {
  switch (kind) {
    case EventDataKind::LocalSet: {
      LocalSet v;
      bool ok = r.only_local_set() &&
                r.text("rig_id", v.rig_id) && r.u64("local_revision", v.local_revision) &&
                r.owner_economics(v.owner_economics) &&
                r.text("owner_document_digest", v.owner_document_digest) &&
                r.u64("recorded_at", v.recorded_at);
      out = std::move(v);
      return ok;
    }
    case EventDataKind::PreparedPut: {
      PreparedPut v;
      bool ok = r.only({"kind", "rig_id", "local_revision", "owner_document_digest", "request_id",
                        "request_intent", "pending_bytes", "recorded_at"}) &&
                r.text("rig_id", v.rig_id) && r.u64("local_revision", v.local_revision) &&
                r.text("owner_document_digest", v.owner_document_digest) &&
                r.text("request_id", v.request_id) && r.text("request_intent", v.request_intent) &&
                r.text("pending_bytes", v.pending_bytes) && r.u64("recorded_at", v.recorded_at);
      out = std::move(v);
      return ok;
    }
    case EventDataKind::CompletedPut: {
      CompletedPut v;
      bool ok = r.only({"kind", "rig_id", "local_revision", "owner_document_digest", "request_id",
                        "request_intent", "response_bytes", "response_sha256", "server",
                        "recorded_at"}) &&
                r.text("rig_id", v.rig_id) && r.u64("local_revision", v.local_revision) &&
                r.text("owner_document_digest", v.owner_document_digest) &&
                r.text("request_id", v.request_id) && r.text("request_intent", v.request_intent) &&
                r.text("response_bytes", v.response_bytes) &&
                r.text("response_sha256", v.response_sha256) && r.server(v.server) &&
                r.u64("recorded_at", v.recorded_at);
      out = std::move(v);
      return ok;
    }
    case EventDataKind::ObservedGet: {
      ObservedGet v;
      bool ok = r.only({"kind", "rig_id", "request_id", "request_intent", "request_bytes",
                        "response_bytes", "response_sha256", "server", "recorded_at"}) &&
                r.text("rig_id", v.rig_id) && r.text("request_id", v.request_id) &&
                r.text("request_intent", v.request_intent) &&
                r.text("request_bytes", v.request_bytes) &&
                r.text("response_bytes", v.response_bytes) &&
                r.text("response_sha256", v.response_sha256) && r.server(v.server) &&
                r.u64("recorded_at", v.recorded_at);
      out = std::move(v);
      return ok;
    }
  }
  // Reached only by a value outside the four enumerators, since each case returns. With no default
  // label, the compiler can warn when a new kind has no case.
  return r.fail("unknown kind");
}

// Writes `kind` beside the alternative's own members in one flat object, the shape read_data takes
// apart. The names here must stay equal to the lists there.
Json data_to_value(const EventData& data) {
  Json v = Json::object();
  v["kind"] = std::string(event_kind_tag(data));
  std::visit(Overloaded{
                 [&](const LocalSet& e) {
                   v["rig_id"] = e.rig_id;
                   v["local_revision"] = e.local_revision;
                   v["owner_economics"] = owner_economics_to_value(e.owner_economics);
                   v["owner_document_digest"] = e.owner_document_digest;
                   v["recorded_at"] = e.recorded_at;
                 },
                 [&](const PreparedPut& e) {
                   v["rig_id"] = e.rig_id;
                   v["local_revision"] = e.local_revision;
                   v["owner_document_digest"] = e.owner_document_digest;
                   v["request_id"] = e.request_id;
                   v["request_intent"] = e.request_intent;
                   v["pending_bytes"] = e.pending_bytes;
                   v["recorded_at"] = e.recorded_at;
                 },
                 [&](const CompletedPut& e) {
                   v["rig_id"] = e.rig_id;
                   v["local_revision"] = e.local_revision;
                   v["owner_document_digest"] = e.owner_document_digest;
                   v["request_id"] = e.request_id;
                   v["request_intent"] = e.request_intent;
                   v["response_bytes"] = e.response_bytes;
                   v["response_sha256"] = e.response_sha256;
                   v["server"] = server_head_to_value(e.server);
                   v["recorded_at"] = e.recorded_at;
                 },
                 [&](const ObservedGet& e) {
                   v["rig_id"] = e.rig_id;
                   v["request_id"] = e.request_id;
                   v["request_intent"] = e.request_intent;
                   v["request_bytes"] = e.request_bytes;
                   v["response_bytes"] = e.response_bytes;
                   v["response_sha256"] = e.response_sha256;
                   v["server"] = server_head_to_value(e.server);
                   v["recorded_at"] = e.recorded_at;
                 },
             },
             data);
  return v;
}

}  // namespace

// The index converts directly to the kind, which holds only because of the position checks at the
// top of the file.
std::string_view event_kind_tag(const EventData& data) {
  return event_data_kind_name(static_cast<EventDataKind>(data.index()));
}

Json economics_event_to_value(const Event& event) {
  Json value = Json::object();
  value["domain"] = event.domain;
  value["sequence"] = event.sequence;
  value["recorded_generation"] = event.recorded_generation;
  // An absent digest is written as an explicit null, not left out, so the canonical form always
  // has this member.
  value["previous_sha256"] = event.previous_sha256 ? Json(*event.previous_sha256) : Json(nullptr);
  value["data"] = data_to_value(event.data);
  value["signature"] = event.signature;
  return value;
}

ProfileResult<std::string> economics_event_bytes(const Event& event) {
  BW_TRY(auto bytes, encode_canonical_json(economics_event_to_value(event)));
  // The limit is inclusive: 262,144 bytes pass and 262,145 give Overflow. The replay depends on
  // that kind to tell an oversized canonical form from one that cannot be encoded.
  if (bytes.empty() || bytes.size() > kMaxEconomicsEventBytes) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return bytes;
}

ProfileResult<std::string> economics_event_sha256(const Event& event) {
  // Hashes the complete stored form, signature included, so the digest that the next event and the
  // head carry also fixes this event's signature.
  BW_TRY(auto bytes, economics_event_bytes(event));
  return sha256_hex(bytes);
}

const SignedRecordKind<Event>& economics_event_kind() {
  // Built from the tree writer above and a pointer to the signature member, so the signed form
  // follows any change to economics_event_to_value, and signatures made over the earlier form
  // would no longer match.
  static constexpr auto kind = SignedRecordKind<Event>::tree<&economics_event_to_value>(&Event::signature);
  return kind;
}

Result<Event, std::string> read_economics_event(std::string_view bytes) {
  using Failure = Err<std::string>;
  auto tree = parse_strict_json(bytes);
  if (!tree) return Failure{"event: not one strict JSON value"};
  if (!tree->is_object()) return Failure{"event: an object is required"};

  Event event;
  MemberReader r(*tree, "event");
  // Texts are only required to be strings here: a wrong domain or a malformed signature still
  // reads, and is left to verification. `previous_sha256` is in the allowed names but is not read
  // with need(), because it may be missing.
  if (!r.only({"domain", "sequence", "recorded_generation", "previous_sha256", "data",
               "signature"}) ||
      !r.text("domain", event.domain) || !r.u64("sequence", event.sequence) ||
      !r.u64("recorded_generation", event.recorded_generation) ||
      !r.text("signature", event.signature)) {
    return Failure{r.error()};
  }
  // Missing and null both leave the digest absent, but only null is the canonical spelling. A
  // stored event that omits the member reads here, is encoded again with null, and is then refused
  // by the replay's byte comparison.
  if (const Json* previous = find_member(*tree, "previous_sha256"); previous != nullptr) {
    if (previous->is_string()) {
      event.previous_sha256 = previous->get<std::string>();
    } else if (!previous->is_null()) {
      return Failure{"event: previous_sha256: a string or null is required"};
    }
  }

  const Json* data = r.need("data");
  if (data == nullptr) return Failure{r.error()};
  if (!data->is_object()) return Failure{"data: an object is required"};
  // The kind has to be known before any other member of `data` is judged, because it decides which
  // names are allowed. `response_bytes`, for example, belongs to a completed put and is unknown in
  // a prepared one.
  const Json* kind_value = find_member(*data, "kind");
  if (kind_value == nullptr) return Failure{"data: missing member 'kind'"};
  auto kind = event_data_kind_index(*kind_value);
  if (!kind) return Failure{"data: kind: " + kind.error().message};
  // A second reader with its own prefix, so a fault inside `data` names the kind, as in "data
  // (local_set): missing member 'rig_id'".
  MemberReader d(*data, "data (" + std::string(event_data_kind_name(*kind)) + ")");
  if (!read_data(d, *kind, event.data)) return Failure{d.error()};
  return event;
}

}  // namespace bw::economics
