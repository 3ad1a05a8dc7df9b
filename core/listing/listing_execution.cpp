/*
 * Builds, checks, reads and writes the execution record that joins a permit, its recommendation
 * and a listing authority. build_prepared_listing_execution compares the permit body with the
 * binding and the request before it fills the record, while the decoder fills it from text; both
 * end in is_valid_prepared_listing_execution, and the encoder starts with it. One member table
 * drives reader and writer, so names and order are kept in a single place.
 * prepare_execution_listing_change then gives the listing change to send.
 */
#include "core/listing/listing_execution.h"

#include <array>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/json/compact_writer.h"
#include "core/listing/listing_digest.h"
#include "core/json/record_reader.h"
#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"
#include "core/util/hex.h"

namespace bw {
namespace {

using Exec = PreparedListingExecutionV2;

// Selects which pointer of a Member is used and how its value is read and written.
enum class Shape : std::uint8_t { Text, OptionalText, Integer, Authority };

// A text or integer member is the record's own or one of its binding's.
struct Member {
  std::string_view name;
  Shape shape;
  // For a text or an integer exactly one pointer is set, to a field of the record or of its
  // binding. The authority entry sets none, because the reader and the writer name that field
  // directly.
  std::string Exec::*text = nullptr;
  std::optional<std::string> Exec::*optional_text = nullptr;
  std::uint64_t Exec::*integer = nullptr;
  std::string Binding::*bound_text = nullptr;
  std::uint64_t Binding::*bound_integer = nullptr;
};

// The type of the member pointer picks the overload, so the table reads the same for record and
// binding fields. The initialisers are positional: a pointer added to Member needs its place in
// all five helpers.
constexpr Member text(std::string_view name, std::string Exec::*m) {
  return {name, Shape::Text, m, nullptr, nullptr, nullptr, nullptr};
}
constexpr Member text(std::string_view name, std::string Binding::*m) {
  return {name, Shape::Text, nullptr, nullptr, nullptr, m, nullptr};
}
constexpr Member optional_text(std::string_view name, std::optional<std::string> Exec::*m) {
  return {name, Shape::OptionalText, nullptr, m, nullptr, nullptr, nullptr};
}
constexpr Member integer(std::string_view name, std::uint64_t Exec::*m) {
  return {name, Shape::Integer, nullptr, nullptr, m, nullptr, nullptr};
}
constexpr Member integer(std::string_view name, std::uint64_t Binding::*m) {
  return {name, Shape::Integer, nullptr, nullptr, nullptr, nullptr, m};
}

// Call only for a Text member: with both text pointers null, this would dereference a null member
// pointer. The same holds for integer_of and Integer members.
std::string& text_of(Exec& e, const Member& m) { return m.bound_text ? e.binding.*m.bound_text : e.*m.text; }
const std::string& text_of(const Exec& e, const Member& m) {
  return m.bound_text ? e.binding.*m.bound_text : e.*m.text;
}
std::uint64_t& integer_of(Exec& e, const Member& m) {
  return m.bound_integer ? e.binding.*m.bound_integer : e.*m.integer;
}
std::uint64_t integer_of(const Exec& e, const Member& m) {
  return m.bound_integer ? e.binding.*m.bound_integer : e.*m.integer;
}

// Declaration order: the order of the writer and of the array form.
const std::array<Member, 31> kExecutionMembers = {
    text("protocol", &Exec::protocol),
    text("account_id", &Binding::account_id),
    text("client_id", &Binding::client_id),
    text("session_id", &Binding::session_id),
    integer("activation_epoch", &Binding::activation_epoch),
    text("startup_nonce", &Binding::startup_nonce),
    text("grant_id", &Binding::grant_id),
    text("provider", &Binding::provider),
    text("provider_userid", &Binding::provider_userid),
    text("rig_id", &Binding::rig_id),
    integer("generation", &Binding::generation),
    text("proof_id", &Binding::proof_id),
    text("premium_id", &Binding::premium_id),
    text("context_id", &Binding::context_id),
    text("observation_digest", &Binding::observation_digest),
    text("policy_digest", &Binding::policy_digest),
    optional_text("economics_reference", &Exec::economics_reference),
    optional_text("effective_settings_digest", &Exec::effective_settings_digest),
    optional_text("commercial_policy_digest", &Exec::commercial_policy_digest),
    optional_text("fx_reference", &Exec::fx_reference),
    text("currency", &Binding::currency),
    text("execution_id", &Exec::execution_id),
    text("permit_id", &Exec::permit_id),
    text("recommendation_id", &Exec::recommendation_id),
    text("permit_request_id", &Exec::permit_request_id),
    text("permit_request_intent", &Exec::permit_request_intent),
    text("permit_digest", &Exec::permit_digest),
    text("recommendation_digest", &Exec::recommendation_digest),
    Member{"listing_authority", Shape::Authority},
    text("listing_authority_digest", &Exec::listing_authority_digest),
    integer("authority_until", &Exec::authority_until),
};

// Pairs values[i] with kExecutionMembers[i], so the caller must pass the values in table order. It
// tests types only; whether the values agree is left to is_valid_prepared_listing_execution.
std::optional<Exec> read_execution_members(const std::array<const Json*, 31>& values) {
  Exec record;
  for (std::size_t i = 0; i < kExecutionMembers.size(); ++i) {
    const Member& member = kExecutionMembers[i];
    const Json* value = values[i];
    // Handled before the null test below, because for these members a missing value and a JSON
    // null are both accepted and leave the field empty.
    if (member.shape == Shape::OptionalText) {
      if (value == nullptr || value->is_null()) continue;
      if (!value->is_string()) return std::nullopt;
      record.*member.optional_text = value->get<std::string>();
      continue;
    }
    if (value == nullptr) return std::nullopt;
    switch (member.shape) {
      case Shape::Text:
        if (!value->is_string()) return std::nullopt;
        text_of(record, member) = value->get<std::string>();
        break;
      case Shape::Integer: {
        auto number = as_u64(*value);
        if (!number) return std::nullopt;
        integer_of(record, member) = *number;
        break;
      }
      case Shape::Authority: {
        // Reads the nested record without checking it; the check follows when the validator asks
        // for its digest.
        auto authority = listing_authority_from_value(*value);
        if (!authority) return std::nullopt;
        record.listing_authority = std::move(authority).value();
        break;
      }
      // Not reached, since optional texts were handled above; the case keeps the switch complete.
      case Shape::OptionalText:
        break;
    }
  }
  return record;
}

// The digests stand in the order of kEconomicsMembers, and the builder copies them by index into
// the named fields, so the two orders must change together.
struct EconomicsReference {
  std::array<std::optional<std::string>, 4> digests;
  // Looking at the first digest is enough only because read_execution_economics returns either all
  // four or none.
  bool present() const { return digests[0].has_value(); }
  friend bool operator==(const EconomicsReference&, const EconomicsReference&) = default;
};

constexpr std::array<std::string_view, 4> kEconomicsMembers = {
    "economics_reference", "effective_settings_digest", "commercial_policy_digest",
    "fx_reference"};

// All four members must be there: all null (none) or all four digests.
std::optional<EconomicsReference> read_execution_economics(const Json& body) {
  std::size_t nulls = 0;
  EconomicsReference reference;
  for (std::size_t i = 0; i < kEconomicsMembers.size(); ++i) {
    const Json* value = find_member(body, kEconomicsMembers[i]);
    // A missing member refuses the body, while an explicit null counts as a statement that there
    // is no digest.
    if (value == nullptr) return std::nullopt;
    if (value->is_null()) {
      ++nulls;
      continue;
    }
    if (!value->is_string() || !is_digest_text(value->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    reference.digests[i] = value->get<std::string>();
  }
  // Refuses a mixture: one null and three digests give nulls 1, which is neither 0 nor 4.
  if (nulls != 0 && nulls != kEconomicsMembers.size()) return std::nullopt;
  return reference;
}

// A null result counts as unequal, so a missing member does not match even an empty expected text.
bool text_equals(const Json& body, std::string_view name, std::string_view expected) {
  const std::string* value = text_member(body, name);
  return value != nullptr && *value == expected;
}

// A member that gives no number is unequal to each expected value, zero included.
bool u64_equals(const Json& body, std::string_view name, std::uint64_t expected) {
  auto value = u64_member(body, name);
  return value && *value == expected;
}

}  // namespace

PricingResult<PreparedListingExecutionV2> decode_prepared_listing_execution(
    std::string_view text) {
  // The same limit as for a single authority, tested before the parser sees the text.
  if (text.size() > kMaxListingRecordBytes) return Err{PricingFailure::TooLarge};
  auto tree = parse_strict_json(text);
  if (!tree) return Err{PricingFailure::Malformed};
  std::array<MemberRule, 31> rules{};
  // The rules are made from the member table at each call, so a renamed member needs no second
  // edit here.
  for (std::size_t i = 0; i < rules.size(); ++i) rules[i] = MemberRule{kExecutionMembers[i].name, true, true};
  auto members = read_record_members(*tree, rules, rules.size());
  if (!members) return Err{PricingFailure::Malformed};
  std::array<const Json*, 31> values{};
  std::copy(members->begin(), members->end(), values.begin());
  auto record = read_execution_members(values);
  if (!record) return Err{PricingFailure::Malformed};
  // Until this point only the shape is known; the check is what ties the digests, ids and times
  // together.
  BW_TRY_STATUS(is_valid_prepared_listing_execution(*record));
  return std::move(*record);
}

PricingResult<std::string> encode_prepared_listing_execution(
    const PreparedListingExecutionV2& execution) {
  // Checking first means that a record whose parts disagree is not written out.
  BW_TRY_STATUS(is_valid_prepared_listing_execution(execution));
  CompactWriter w;
  w.begin_object();
  for (const Member& member : kExecutionMembers) {
    // An absent digest is left out here, whereas the authority writer puts null; the reader takes
    // both forms as absent.
    if (member.shape == Shape::OptionalText && !(execution.*member.optional_text)) continue;
    w.key(member.name);
    switch (member.shape) {
      case Shape::Text:
        w.text(text_of(execution, member));
        break;
      case Shape::OptionalText:
        w.text(*(execution.*member.optional_text));
        break;
      case Shape::Integer:
        w.u64(integer_of(execution, member));
        break;
      case Shape::Authority: {
        std::string authority;
        // The authority's own writer produces these bytes, so its member order is not repeated in
        // this file.
        BW_TRY_STATUS(write_listing_authority_json(execution.listing_authority, authority));
        w.raw_value(authority);
        break;
      }
    }
  }
  w.end_object();
  auto text = w.take_plain();
  if (!text) return Err{PricingFailure::Malformed};
  // The decoder refuses text above the same limit, so longer output could not be read back.
  if (text->size() > kMaxListingRecordBytes) return Err{PricingFailure::TooLarge};
  return std::move(*text);
}

// Tests the record's own fields first, then its agreement with the nested authority, and hashes
// last. The first failing rule decides the result, and the rules stated here all give Mismatch;
// another kind can come only from the authority digest.
PricingStatus is_valid_prepared_listing_execution(const PreparedListingExecutionV2& e) {
  const Binding& b = e.binding;
  constexpr auto bad = PricingFailure::Mismatch;
  if (e.protocol != kListingExecutionProtocol) return Err{bad};
  if (b.provider != "miningrigrentals" || b.activation_epoch == 0 || b.generation == 0 ||
      e.authority_until == 0) {
    return Err{bad};
  }
  // The ids follow two formats, tested by is_wide_identifier and is_opaque_id; a new id must join
  // the group of its format to be tested at all.
  if (!is_wide_identifier(b.account_id)) return Err{bad};
  if (!is_opaque_id(b.client_id) || !is_opaque_id(b.session_id)) return Err{bad};
  for (const std::string* id : {&b.startup_nonce, &b.grant_id, &b.provider_userid, &b.rig_id,
                                &b.proof_id, &b.premium_id, &b.context_id, &e.execution_id}) {
    if (!is_wide_identifier(*id)) return Err{bad};
  }
  for (const std::string* id : {&e.permit_id, &e.recommendation_id, &e.permit_request_id}) {
    if (!is_opaque_id(*id)) return Err{bad};
  }
  for (const std::string* digest : {&e.permit_request_intent, &e.permit_digest,
                                    &e.recommendation_digest, &b.observation_digest,
                                    &b.policy_digest}) {
    if (!is_digest_text(*digest)) return Err{bad};
  }
  // The four optional digests are passed together, so that they can be judged as a group.
  if (!are_authority_digests_valid(e.economics_reference, e.effective_settings_digest,
                                   e.commercial_policy_digest, e.fx_reference)) {
    return Err{bad};
  }
  if (!is_digest_text(e.listing_authority_digest)) return Err{bad};
  if (!is_supported_currency(b.currency)) return Err{bad};
  const ListingSnapshot& before = e.listing_authority.before_snapshot;
  // The binding holds the rig id as text and the snapshot as a number, so they are compared as
  // numbers: "0042" agrees with rig 42.
  auto rig = ascii_digits_value(b.rig_id);  // leading zeros allowed here
  if (!rig || *rig != before.rig_id) return Err{bad};
  if (b.currency != before.currency) return Err{bad};
  // The time is stored in the record and in the authority; both copies must be equal, or a reader
  // of one would act on another limit than a reader of the other.
  if (e.authority_until != e.listing_authority.authority_until) return Err{bad};
  // The digest is only given for an authority that passed every check of
  // is_valid_prepared_listing_authority, so it is not checked a second time.
  BW_TRY(auto digest, listing_authority_digest(e.listing_authority));
  // Ties the stored digest to the authority's contents, so neither can be exchanged alone.
  if (digest != e.listing_authority_digest) return Err{bad};
  return Ok<PricingFailure>();
}

// Answers a separate question from validity: the validator does not call it, so a caller that
// needs the economics digests must ask. An operation that changes only settings passes without
// them; other kinds need all four, each in digest form.
bool has_execution_digests(const PreparedListingExecutionV2& e) {
  if (e.listing_authority.operation.kind == ListingOperationKind::ListingSettings) return true;
  for (const auto* digest : {&e.economics_reference, &e.effective_settings_digest,
                             &e.commercial_policy_digest, &e.fx_reference}) {
    if (!*digest || !is_digest_text(**digest)) return false;
  }
  return true;
}

// Compares first and assembles last: the bodies' shape, the permit's terms, the request, the
// binding, the authority and the economics digests must all agree before a record is filled. The
// authority is taken by value and moved into the result, so its fields are read before the move.
PricingResult<PreparedListingExecutionV2> build_prepared_listing_execution(
    const Binding& binding, std::string_view permit_request_id,
    std::string_view permit_request_intent, const Json& recommendation_body,
    const Json& permit_body, PreparedListingAuthorityV2 listing_authority) {
  constexpr auto bad = PricingFailure::Mismatch;
  if (!recommendation_body.is_object() || !permit_body.is_object()) return Err{bad};
  // Both bodies must state their economics members, even if as null, before anything else is
  // compared.
  auto recommendation_reference = read_execution_economics(recommendation_body);
  if (!recommendation_reference) return Err{bad};
  auto permit_reference = read_execution_economics(permit_body);
  if (!permit_reference) return Err{bad};

  if (!text_equals(permit_body, "decision", "permit")) return Err{bad};
  // Both counts must be exactly 1; a permit with 0 or 2 is refused.
  if (!u64_equals(permit_body, "uses", 1) || !u64_equals(permit_body, "maximum_provider_posts", 1)) {
    return Err{bad};
  }
  // Ties the permit to the request that was made, so a permit given for another request does not
  // pass.
  if (!text_equals(permit_body, "request_id", permit_request_id) ||
      !text_equals(permit_body, "request_intent", permit_request_intent)) {
    return Err{bad};
  }
  // Both bodies must name the same recommendation, because their digests are stored side by side
  // in the record.
  if (!member_equal(permit_body, recommendation_body, "recommendation_id")) return Err{bad};
  // Currency is not in this list; it is compared with the snapshot of the authority below.
  const bool binding_matches =
      text_equals(permit_body, "account_id", binding.account_id) &&
      text_equals(permit_body, "client_id", binding.client_id) &&
      text_equals(permit_body, "session_id", binding.session_id) &&
      u64_equals(permit_body, "activation_epoch", binding.activation_epoch) &&
      text_equals(permit_body, "startup_nonce", binding.startup_nonce) &&
      text_equals(permit_body, "provider", binding.provider) &&
      text_equals(permit_body, "provider_userid", binding.provider_userid) &&
      text_equals(permit_body, "rig_id", binding.rig_id) &&
      u64_equals(permit_body, "generation", binding.generation) &&
      text_equals(permit_body, "proof_id", binding.proof_id) &&
      text_equals(permit_body, "premium_id", binding.premium_id) &&
      text_equals(permit_body, "context_id", binding.context_id) &&
      text_equals(permit_body, "observation_digest", binding.observation_digest) &&
      text_equals(permit_body, "policy_digest", binding.policy_digest);
  if (!binding_matches) return Err{bad};
  if (binding.currency != listing_authority.before_snapshot.currency) return Err{bad};
  // Also runs the full authority check, so from here on the operation and the snapshot are known
  // to agree.
  BW_TRY(auto authority_digest, listing_authority_digest(listing_authority));
  if (!text_equals(permit_body, "listing_authority_digest", authority_digest)) return Err{bad};
  // The permit must expire at the very second the authority ends; an earlier or later time is
  // refused.
  if (!u64_equals(permit_body, "expires_at", listing_authority.authority_until)) return Err{bad};

  const bool price_change = changes_price(listing_authority.operation);
  // A price change needs the four digests, equal in both bodies. Without one both bodies must have
  // none, so digests sent with a settings-only change are refused.
  if (price_change) {
    if (!recommendation_reference->present() || !(*recommendation_reference == *permit_reference)) {
      return Err{bad};
    }
  } else if (recommendation_reference->present() || permit_reference->present()) {
    return Err{bad};
  }

  // These pointers refer to strings inside permit_body, which must stay unchanged until they are
  // copied into the record.
  const std::string* execution_id = text_member(permit_body, "execution_id");
  const std::string* permit_id = text_member(permit_body, "permit_id");
  const std::string* recommendation_id = text_member(permit_body, "recommendation_id");
  if (execution_id == nullptr || permit_id == nullptr || recommendation_id == nullptr) {
    return Err{bad};
  }
  // The digests cover the whole bodies, including members that are not looked at here, so a later
  // change to either body shows.
  BW_TRY(auto permit_digest, canonical_value_digest(permit_body));
  BW_TRY(auto recommendation_digest, canonical_value_digest(recommendation_body));

  PreparedListingExecutionV2 e;
  e.protocol = std::string(kListingExecutionProtocol);
  e.binding = binding;
  // The permit's digests are used; by now they equal the recommendation's, or both are empty.
  e.economics_reference = permit_reference->digests[0];
  e.effective_settings_digest = permit_reference->digests[1];
  e.commercial_policy_digest = permit_reference->digests[2];
  e.fx_reference = permit_reference->digests[3];
  e.execution_id = *execution_id;
  e.permit_id = *permit_id;
  e.recommendation_id = *recommendation_id;
  e.permit_request_id = std::string(permit_request_id);
  e.permit_request_intent = std::string(permit_request_intent);
  e.permit_digest = std::move(permit_digest);
  e.recommendation_digest = std::move(recommendation_digest);
  // Must be read before the next line moves the authority away.
  e.authority_until = listing_authority.authority_until;
  e.listing_authority = std::move(listing_authority);
  e.listing_authority_digest = std::move(authority_digest);
  // Catches what the comparisons leave open: execution_id, for instance, is known only to be text
  // until its format is tested here.
  BW_TRY_STATUS(is_valid_prepared_listing_execution(e));
  return e;
}

PricingResult<PreparedListingChange> prepare_execution_listing_change(
    const PreparedListingExecutionV2& execution) {
  // Checks the authority again but not the rest of the execution record, which the caller should
  // have from the decoder or the builder.
  return prepare_listing_update(execution.listing_authority);
}

}  // namespace bw
