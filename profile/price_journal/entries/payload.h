#pragma once
// The phase record of a provider price execution: a tagged union of sixteen
// variants, stored as one object with `kind` first and then the variant's
// members in declaration order. Byte strings hold the exact bytes of other
// signed records and are never re-encoded. Readers check JSON forms only;
// the phase builders and the replay judge the values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/listing/listing_operation.h"
#include "core/listing/listing_snapshot.h"
#include "profile/price_journal/entries/execution_phase.h"
#include "profile/price_journal/entries/journal_json.h"
#include "profile/price_journal/entries/stored_outcomes.h"

namespace bw {

struct PreparedPayload {
  JournalBytes authority;  // the encoded provider-price authority
  std::string prewrite_price;
  std::string key_hash;
  friend bool operator==(const PreparedPayload&, const PreparedPayload&) = default;
};

struct PreparedListingV2Payload {
  JournalBytes authority;  // the encoded PreparedListingExecutionV2
  std::string authority_digest;
  ListingOperation operation;
  ListingSnapshot before_snapshot;
  std::string before_snapshot_digest;
  std::optional<std::string> paid_rental_fingerprint_digest;
  std::string item_digest;
  std::string body_digest;
  std::string key_hash;
  friend bool operator==(const PreparedListingV2Payload&,
                         const PreparedListingV2Payload&) = default;
};

struct ArmedPayload {
  std::string final_guard_digest;
  std::string observation_id;
  std::string semantic_digest;
  std::uint64_t observed_at = 0;
  std::uint64_t evidence_until = 0;
  friend bool operator==(const ArmedPayload&, const ArmedPayload&) = default;
};

enum class ClaimRequestKind : std::uint8_t { Dispatch = 0, NotSent = 1 };

struct ClaimStartedPayload {
  ClaimRequestKind request_kind = ClaimRequestKind::Dispatch;
  JournalBytes request;  // the encoded Pending of the claim or not-sent request
  friend bool operator==(const ClaimStartedPayload&, const ClaimStartedPayload&) = default;
};

struct ServerClaimPayload {
  JournalBytes claim;
  friend bool operator==(const ServerClaimPayload&, const ServerClaimPayload&) = default;
};

struct RecoveredServerClaimPayload {
  JournalBytes claim;
  friend bool operator==(const RecoveredServerClaimPayload&,
                         const RecoveredServerClaimPayload&) = default;
};

struct ProviderClaimPayload {
  std::string reservation_id;
  std::uint64_t provider_nonce = 0;
  std::string body_digest;
  std::string final_guard_digest;
  std::string observation_id;
  std::uint64_t observed_at = 0;
  friend bool operator==(const ProviderClaimPayload&, const ProviderClaimPayload&) = default;
};

struct ListingV2ProviderClaimPayload {
  std::string reservation_id;
  std::uint64_t provider_nonce = 0;
  std::string authority_digest;
  std::string body_digest;
  friend bool operator==(const ListingV2ProviderClaimPayload&,
                         const ListingV2ProviderClaimPayload&) = default;
};

struct WriteOutcomePayload {
  StoredWriteOutcome outcome;
  friend bool operator==(const WriteOutcomePayload&, const WriteOutcomePayload&) = default;
};

struct ListingV2WriteOutcomePayload {
  StoredListingOutcome outcome;
  friend bool operator==(const ListingV2WriteOutcomePayload&,
                         const ListingV2WriteOutcomePayload&) = default;
};

struct ReadbackPayload {
  std::string reconciliation_id;
  friend bool operator==(const ReadbackPayload&, const ReadbackPayload&) = default;
};

struct SettlementPayload {
  JournalBytes settlement;
  friend bool operator==(const SettlementPayload&, const SettlementPayload&) = default;
};

enum class TerminalOutcome : std::uint8_t {
  Settled = 0,
  AttemptedNotApplied = 1,
  ObservedAfterUnknown = 2,
  NotSent = 3,
};

struct TerminalPayload {
  TerminalOutcome outcome = TerminalOutcome::Settled;
  JournalBytes receipt;
  friend bool operator==(const TerminalPayload&, const TerminalPayload&) = default;
};

// The three ends that answer a request of their own: the encoded Pending of
// that request and the service's reply to it.
struct PostClaimNotSentPayload {
  JournalBytes request;
  JournalBytes receipt;
  friend bool operator==(const PostClaimNotSentPayload&, const PostClaimNotSentPayload&) = default;
};
struct AttemptedNotAppliedPayload {
  JournalBytes request;
  JournalBytes receipt;
  friend bool operator==(const AttemptedNotAppliedPayload&,
                         const AttemptedNotAppliedPayload&) = default;
};
struct ObservedAfterUnknownPayload {
  JournalBytes request;
  JournalBytes receipt;
  friend bool operator==(const ObservedAfterUnknownPayload&,
                         const ObservedAfterUnknownPayload&) = default;
};

// Variant index = the variant's number 0 to 15.
using Payload =
    std::variant<PreparedPayload, PreparedListingV2Payload, ArmedPayload, ClaimStartedPayload,
                 ServerClaimPayload, RecoveredServerClaimPayload, ProviderClaimPayload,
                 ListingV2ProviderClaimPayload, WriteOutcomePayload, ListingV2WriteOutcomePayload,
                 ReadbackPayload, SettlementPayload, TerminalPayload, PostClaimNotSentPayload,
                 AttemptedNotAppliedPayload, ObservedAfterUnknownPayload>;

inline constexpr std::size_t kPayloadKindCount = 16;

// The `kind` tag of a variant number; the phase column that holds it.
std::string_view payload_kind_text(std::size_t variant);
ExecutionPhase payload_phase(std::size_t variant);
inline std::string_view payload_kind_text(const Payload& p) { return payload_kind_text(p.index()); }
inline ExecutionPhase payload_phase(const Payload& p) { return payload_phase(p.index()); }
// The variant number of a tag, compared exactly.
std::optional<std::size_t> payload_kind_index(std::string_view kind);

std::string_view claim_request_kind_text(ClaimRequestKind kind);
std::string_view terminal_outcome_text(TerminalOutcome outcome);

// The stored member value of `payload`: an object with one `kind` anywhere
// and exactly the variant's members (`paid_rental_fingerprint_digest` of a
// PreparedListingV2 may be missing). Nothing on any departure.
std::optional<Payload> read_payload(const Json& value);

// Appends the payload's stored form as the current value of `w`. Writing a
// payload cannot fail; only a text that is not valid UTF-8 puts the writer
// in error.
void write_payload_json(CompactWriter& w, const Payload& payload);

// The signing value: `kind` and every member in one value tree, each byte
// string as one binary node, for the canonical writer of
// core/json/byte_string_json.h.
Json payload_to_byte_string_value(const Payload& payload);

// The names of the byte-string members of every payload kind.
inline constexpr std::array<std::string_view, 5> kPayloadByteStringMembers = {
    "authority", "claim", "receipt", "request", "settlement"};

// Copies of the listing operation, and its equality as the evaluation uses
// it: same variant, then every member; patches member for member, two
// absent numbers equal, an absent and a present one not.
ListingOperation clone_listing_operation(const ListingOperation& operation);
bool listing_settings_patches_equal(const ListingSettingsPatch& a, const ListingSettingsPatch& b);
bool listing_operations_equal(const ListingOperation& a, const ListingOperation& b);

}  // namespace bw
