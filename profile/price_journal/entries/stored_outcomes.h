#pragma once
// The stored answers of a marketplace write: StoredWriteOutcome (the older
// price-authority executions, read only) and StoredListingOutcome (listing
// executions), both tagged by `kind`, with the attempt evidence of core's
// listing-update records. Readers check the JSON forms only, never digests or
// the evidence rule: a stored record is read back as it was stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/listing_update/attempt_evidence.h"

namespace bw {

enum class AmbiguousWriteReason : std::uint8_t {
  Timeout = 0,
  Io = 1,
  Throttled = 2,
  Server = 3,
  Malformed = 4,
  Oversized = 5,
  AlreadyConsumed = 6,
  Interrupted = 7,
};

struct AcceptedWrite {
  friend bool operator==(const AcceptedWrite&, const AcceptedWrite&) = default;
};
struct RejectedWrite {
  std::uint16_t status = 0;
  friend bool operator==(const RejectedWrite&, const RejectedWrite&) = default;
};
struct AmbiguousWrite {
  AmbiguousWriteReason reason = AmbiguousWriteReason::Timeout;
  std::uint64_t retry_after_seconds = 0;
  friend bool operator==(const AmbiguousWrite&, const AmbiguousWrite&) = default;
};

// Variant index = declaration number: accepted 0, rejected 1, ambiguous 2.
using StoredWriteOutcome = std::variant<AcceptedWrite, RejectedWrite, AmbiguousWrite>;

enum class ListingNotSentReason : std::uint8_t { Cancelled = 0, InvalidAuthority = 1, Expired = 2 };

struct ListingSubmitted {
  std::string response_digest;
  friend bool operator==(const ListingSubmitted&, const ListingSubmitted&) = default;
};
struct ListingAttemptNotApplied {
  ListingAttemptEvidence evidence;
  std::string evidence_digest;
  friend bool operator==(const ListingAttemptNotApplied&,
                         const ListingAttemptNotApplied&) = default;
};
struct ListingAuthentication {
  friend bool operator==(const ListingAuthentication&, const ListingAuthentication&) = default;
};
struct ListingRateLimited {
  std::uint64_t retry_after_seconds = 0;
  friend bool operator==(const ListingRateLimited&, const ListingRateLimited&) = default;
};
struct ListingRejected {
  friend bool operator==(const ListingRejected&, const ListingRejected&) = default;
};
struct ListingNotSent {
  ListingNotSentReason reason = ListingNotSentReason::Cancelled;
  friend bool operator==(const ListingNotSent&, const ListingNotSent&) = default;
};
struct ListingUnknown {
  friend bool operator==(const ListingUnknown&, const ListingUnknown&) = default;
};

// Variant index = declaration number 0 to 6.
using StoredListingOutcome =
    std::variant<ListingSubmitted, ListingAttemptNotApplied, ListingAuthentication,
                 ListingRateLimited, ListingRejected, ListingNotSent, ListingUnknown>;

// A write outcome that does not say what the listing shows now: one that
// proves nothing about what MRR did (unknown, rate limited, or never sent),
// or a write MRR accepted whose listing, read once the authority ran out,
// is not the permitted one (changed since). Only such an outcome may be
// closed as observed after an unknown outcome from a later readback; a
// refusal never is.
inline bool allows_observed_after_unknown(const StoredListingOutcome& outcome) {
  return std::holds_alternative<ListingUnknown>(outcome) || std::holds_alternative<ListingRateLimited>(outcome) ||
         std::holds_alternative<ListingNotSent>(outcome) || std::holds_alternative<ListingSubmitted>(outcome);
}

std::string_view stored_write_outcome_kind_text(const StoredWriteOutcome& outcome);
std::string_view ambiguous_write_reason_text(AmbiguousWriteReason reason);
std::string_view stored_listing_outcome_kind_text(const StoredListingOutcome& outcome);
std::string_view listing_not_sent_reason_text(ListingNotSentReason reason);

std::optional<AmbiguousWriteReason> parse_ambiguous_write_reason(std::string_view text);
std::optional<ListingNotSentReason> parse_listing_not_sent_reason(std::string_view text);

// Readers of one stored member value: an object whose `kind` (anywhere among
// its members) names the variant. Members that are not the variant's are
// skipped, so they are dropped when the record is written again; the
// evidence refuses members it does not know.
std::optional<StoredWriteOutcome> read_stored_write_outcome(const Json& value);
std::optional<StoredListingOutcome> read_stored_listing_outcome(const Json& value);
std::optional<ListingAttemptEvidence> read_listing_attempt_evidence(const Json& value);

// The stored form: `kind` first, then the variant's members in declaration
// order; an evidence without a response digest writes it as null.
void write_stored_write_outcome(CompactWriter& w, const StoredWriteOutcome& outcome);
void write_stored_listing_outcome(CompactWriter& w, const StoredListingOutcome& outcome);
void write_listing_attempt_evidence(CompactWriter& w, const ListingAttemptEvidence& evidence);

// The signing values: the same members in a value tree.
Json stored_write_outcome_value(const StoredWriteOutcome& outcome);
Json stored_listing_outcome_value(const StoredListingOutcome& outcome);
Json listing_attempt_evidence_value(const ListingAttemptEvidence& evidence);

}  // namespace bw
