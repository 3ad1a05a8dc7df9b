/*
 * Converts the stored write and listing outcomes, and the attempt evidence, between JSON and their
 * C++ types. Name tables tie each text to a variant index or enum value, and both directions go
 * through them. A reader finds the variant from `kind`, fetches that variant's members by position
 * and converts each one; a single failure yields nothing for the whole outcome. Output exists
 * twice, as compact text and as a value tree, and the two forms must keep the same members and
 * names.
 */
#include "profile/price_journal/entries/stored_outcomes.h"

#include <array>

#include "profile/price_journal/entries/journal_json.h"

namespace bw {
namespace {

// The position is the variant index of StoredWriteOutcome. The kind text is looked up by it and
// the reader's switch counts on it, so the table, the variant and the cases must change together.
constexpr std::array<std::string_view, 3> kWriteKinds = {"accepted", "rejected", "ambiguous"};
// The position is the numeric value of AmbiguousWriteReason: "malformed" stands at 4, as Malformed
// = 4. A new reason needs the same place in both lists.
constexpr std::array<std::string_view, 8> kAmbiguousReasons = {
    "timeout", "io", "throttled", "server", "malformed", "oversized", "already_consumed",
    "interrupted"};
// The position is the variant index of StoredListingOutcome, so "not_sent" at 5 is read by case 5.
// The last name, "unknown", is read by the default branch; a name added after it would land there
// too unless it gets its own case.
constexpr std::array<std::string_view, 7> kListingKinds = {
    "submitted", "attempt_not_applied", "authentication", "rate_limited",
    "rejected",  "not_sent",            "unknown"};
// The position is the numeric value of ListingNotSentReason, from "cancelled" at 0 to "expired" at
// 2.
constexpr std::array<std::string_view, 3> kNotSentReasons = {"cancelled", "invalid_authority",
                                                             "expired"};
// read_listing_attempt_evidence takes these by position; index 2, the response digest, is the one
// that may be absent.
constexpr std::array<std::string_view, 4> kEvidenceMembers = {"outcome_kind", "provider_status",
                                                              "response_digest", "returned_at"};

// The match is exact, including case: among the ambiguous reasons "throttled" gives 2 and
// "Throttled" gives nothing.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

// The variant number named by the object's `kind`; nothing for a value that
// is no object, a missing `kind`, one that is not a text or an unknown name.
template <std::size_t N>
std::optional<std::size_t> kind_index(const Json& value,
                                      const std::array<std::string_view, N>& kinds) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("kind");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return index_of(kinds, it->get_ref<const std::string&>());
}

// The variant's own members; others are skipped without looking at them.
template <std::size_t N>
std::optional<std::vector<const Json*>> variant_members(
    const Json& value, const std::array<std::string_view, N>& names) {
  auto members = pick_members(value, names, UnknownMembers::Skip, "kind");
  if (!members) return std::nullopt;
  for (const Json* member : *members) {
    if (member == nullptr) return std::nullopt;  // every variant member is required
  }
  return members;
}

}  // namespace

std::string_view stored_write_outcome_kind_text(const StoredWriteOutcome& outcome) {
  return kWriteKinds[outcome.index()];
}

// The enum value is used directly as the index, so the reason must be one of the declared
// enumerators, 0 to 7.
std::string_view ambiguous_write_reason_text(AmbiguousWriteReason reason) {
  return kAmbiguousReasons[static_cast<std::size_t>(reason)];
}

std::string_view stored_listing_outcome_kind_text(const StoredListingOutcome& outcome) {
  return kListingKinds[outcome.index()];
}

std::string_view listing_not_sent_reason_text(ListingNotSentReason reason) {
  return kNotSentReasons[static_cast<std::size_t>(reason)];
}

// The inverse of ambiguous_write_reason_text. The cast stays within the enum because an index
// found in the table is 0 to 7, and each of these has an enumerator.
std::optional<AmbiguousWriteReason> parse_ambiguous_write_reason(std::string_view text) {
  auto i = index_of(kAmbiguousReasons, text);
  if (!i) return std::nullopt;
  return static_cast<AmbiguousWriteReason>(*i);
}

std::optional<ListingNotSentReason> parse_listing_not_sent_reason(std::string_view text) {
  auto i = index_of(kNotSentReasons, text);
  if (!i) return std::nullopt;
  return static_cast<ListingNotSentReason>(*i);
}

std::optional<StoredWriteOutcome> read_stored_write_outcome(const Json& value) {
  auto kind = kind_index(value, kWriteKinds);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case 0:
      // An accepted write has no members of its own, so anything stored beside `kind` is ignored.
      return StoredWriteOutcome{AcceptedWrite{}};
    case 1: {
      static constexpr std::array<std::string_view, 1> names = {"status"};
      auto m = variant_members(value, names);
      if (!m) return std::nullopt;
      auto status = journal_u16((*m)[0]);
      if (!status) return std::nullopt;
      return StoredWriteOutcome{RejectedWrite{*status}};
    }
    // Only index 2, "ambiguous", gets here, since kind_index has already refused unknown names.
    default: {
      static constexpr std::array<std::string_view, 2> names = {"reason", "retry_after_seconds"};
      auto m = variant_members(value, names);
      if (!m) return std::nullopt;
      auto reason_text = journal_text((*m)[0]);
      auto retry = journal_u64((*m)[1]);
      if (!reason_text || !retry) return std::nullopt;
      // An unknown reason refuses the outcome instead of leaving the default Timeout, which would
      // pass for a stored fact.
      auto reason = parse_ambiguous_write_reason(*reason_text);
      if (!reason) return std::nullopt;
      return StoredWriteOutcome{AmbiguousWrite{*reason, *retry}};
    }
  }
}

std::optional<ListingAttemptEvidence> read_listing_attempt_evidence(const Json& value) {
  // Unlike the outcomes around it, evidence with an unknown member is refused, which also refuses
  // the attempt_not_applied outcome holding it.
  auto m = pick_members(value, kEvidenceMembers, UnknownMembers::Refuse);
  if (!m) return std::nullopt;
  auto kind_text = journal_text((*m)[0]);
  auto status = journal_u16((*m)[1]);
  auto returned_at = journal_u64((*m)[3]);
  if (!kind_text || !status || !returned_at) return std::nullopt;
  auto kind = parse_attempt_outcome_kind(*kind_text);
  if (!kind) return std::nullopt;
  ListingAttemptEvidence evidence;
  evidence.outcome_kind = *kind;
  evidence.provider_status = *status;
  evidence.returned_at = *returned_at;
  // An absent response digest is accepted and leaves the field unset. Written again, such evidence
  // carries the member as null, so its text can differ from the one that was read.
  if ((*m)[2] != nullptr) {
    auto digest = journal_optional_text((*m)[2]);
    if (!digest) return std::nullopt;
    evidence.response_digest = std::move(*digest);
  }
  return evidence;
}

std::optional<StoredListingOutcome> read_stored_listing_outcome(const Json& value) {
  auto kind = kind_index(value, kListingKinds);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case 0: {
      static constexpr std::array<std::string_view, 1> names = {"response_digest"};
      auto m = variant_members(value, names);
      if (!m) return std::nullopt;
      auto digest = journal_text((*m)[0]);
      if (!digest) return std::nullopt;
      return StoredListingOutcome{ListingSubmitted{std::move(*digest)}};
    }
    case 1: {
      static constexpr std::array<std::string_view, 2> names = {"evidence", "evidence_digest"};
      auto m = variant_members(value, names);
      if (!m) return std::nullopt;
      // The dereference is valid because variant_members refuses a missing member.
      auto evidence = read_listing_attempt_evidence(*(*m)[0]);
      auto digest = journal_text((*m)[1]);
      if (!evidence || !digest) return std::nullopt;
      return StoredListingOutcome{ListingAttemptNotApplied{std::move(*evidence), std::move(*digest)}};
    }
    // This kind, like "rejected" and "unknown", is complete with its tag alone, so no member is
    // fetched.
    case 2:
      return StoredListingOutcome{ListingAuthentication{}};
    case 3: {
      static constexpr std::array<std::string_view, 1> names = {"retry_after_seconds"};
      auto m = variant_members(value, names);
      if (!m) return std::nullopt;
      auto retry = journal_u64((*m)[0]);
      if (!retry) return std::nullopt;
      return StoredListingOutcome{ListingRateLimited{*retry}};
    }
    case 4:
      return StoredListingOutcome{ListingRejected{}};
    case 5: {
      static constexpr std::array<std::string_view, 1> names = {"reason"};
      auto m = variant_members(value, names);
      if (!m) return std::nullopt;
      auto reason_text = journal_text((*m)[0]);
      if (!reason_text) return std::nullopt;
      // The text must be in the table: "expired" becomes Expired, while a name outside it refuses
      // the outcome.
      auto reason = parse_listing_not_sent_reason(*reason_text);
      if (!reason) return std::nullopt;
      return StoredListingOutcome{ListingNotSent{*reason}};
    }
    // Reached for the stored name "unknown" at index 6. An unrecognised kind never becomes
    // ListingUnknown, as it was refused before the switch.
    default:
      return StoredListingOutcome{ListingUnknown{}};
  }
}

// The calls fix the member order of the stored text, and that text goes into the envelope digest
// when the evidence is part of a payload.
void write_listing_attempt_evidence(CompactWriter& w, const ListingAttemptEvidence& e) {
  w.begin_object();
  w.key("outcome_kind").text(attempt_outcome_kind_text(e.outcome_kind));
  w.key("provider_status").u64(e.provider_status);
  w.key("response_digest").optional_text(e.response_digest);
  w.key("returned_at").u64(e.returned_at);
  w.end_object();
}

void write_stored_write_outcome(CompactWriter& w, const StoredWriteOutcome& outcome) {
  w.begin_object();
  w.key("kind").text(stored_write_outcome_kind_text(outcome));
  // An accepted write matches neither test and ends as {"kind":"accepted"}; a rejected one with
  // status 404 becomes {"kind":"rejected","status":404}.
  if (const auto* rejected = std::get_if<RejectedWrite>(&outcome)) {
    w.key("status").u64(rejected->status);
  } else if (const auto* ambiguous = std::get_if<AmbiguousWrite>(&outcome)) {
    w.key("reason").text(ambiguous_write_reason_text(ambiguous->reason));
    w.key("retry_after_seconds").u64(ambiguous->retry_after_seconds);
  }
  w.end_object();
}

void write_stored_listing_outcome(CompactWriter& w, const StoredListingOutcome& outcome) {
  w.begin_object();
  w.key("kind").text(stored_listing_outcome_kind_text(outcome));
  // Four variants have members to write. The other three pass every test and leave an object with
  // `kind` alone, which is what the reader accepts for them.
  if (const auto* submitted = std::get_if<ListingSubmitted>(&outcome)) {
    w.key("response_digest").text(submitted->response_digest);
  } else if (const auto* attempt = std::get_if<ListingAttemptNotApplied>(&outcome)) {
    w.key("evidence");
    // The key just written still needs its value; this call supplies it as a complete nested
    // object before the next key.
    write_listing_attempt_evidence(w, attempt->evidence);
    w.key("evidence_digest").text(attempt->evidence_digest);
  } else if (const auto* limited = std::get_if<ListingRateLimited>(&outcome)) {
    w.key("retry_after_seconds").u64(limited->retry_after_seconds);
  } else if (const auto* not_sent = std::get_if<ListingNotSent>(&outcome)) {
    w.key("reason").text(listing_not_sent_reason_text(not_sent->reason));
  }
  w.end_object();
}

Json listing_attempt_evidence_value(const ListingAttemptEvidence& e) {
  Json value = Json::object();
  value["outcome_kind"] = std::string(attempt_outcome_kind_text(e.outcome_kind));
  value["provider_status"] = static_cast<std::uint64_t>(e.provider_status);
  // A missing digest is set to null and not left out, so the tree has the same four members as the
  // written text.
  value["response_digest"] = e.response_digest ? Json(*e.response_digest) : Json(nullptr);
  value["returned_at"] = e.returned_at;
  return value;
}

// Mirrors write_stored_write_outcome member for member. A member added to just one of them would
// make the signing value and the stored text describe different outcomes.
Json stored_write_outcome_value(const StoredWriteOutcome& outcome) {
  Json value = Json::object();
  value["kind"] = std::string(stored_write_outcome_kind_text(outcome));
  if (const auto* rejected = std::get_if<RejectedWrite>(&outcome)) {
    value["status"] = static_cast<std::uint64_t>(rejected->status);
  } else if (const auto* ambiguous = std::get_if<AmbiguousWrite>(&outcome)) {
    value["reason"] = std::string(ambiguous_write_reason_text(ambiguous->reason));
    value["retry_after_seconds"] = ambiguous->retry_after_seconds;
  }
  return value;
}

Json stored_listing_outcome_value(const StoredListingOutcome& outcome) {
  Json value = Json::object();
  value["kind"] = std::string(stored_listing_outcome_kind_text(outcome));
  // The branches and names follow write_stored_listing_outcome, with the evidence nested as its
  // own object; a new variant with members needs a branch in both.
  if (const auto* submitted = std::get_if<ListingSubmitted>(&outcome)) {
    value["response_digest"] = submitted->response_digest;
  } else if (const auto* attempt = std::get_if<ListingAttemptNotApplied>(&outcome)) {
    value["evidence"] = listing_attempt_evidence_value(attempt->evidence);
    value["evidence_digest"] = attempt->evidence_digest;
  } else if (const auto* limited = std::get_if<ListingRateLimited>(&outcome)) {
    value["retry_after_seconds"] = limited->retry_after_seconds;
  } else if (const auto* not_sent = std::get_if<ListingNotSent>(&outcome)) {
    value["reason"] = std::string(listing_not_sent_reason_text(not_sent->reason));
  }
  return value;
}

}  // namespace bw
