#pragma once
// The small records that the automation writers and readers exchange: the
// forms of ids, digests, times and codes, the stored currency texts, the
// digested document, reviews, cycle starts, stages and outcomes, and result
// bindings and resolutions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/pricing/automation_controls.h"
#include "core/util/sha.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// review_id, cycle_id, provider_execution_id: 1 to 128 of A-Z a-z 0-9 - _.
bool is_automation_opaque_id(std::string_view text);
// permit_request_id: the same alphabet, 16 to 128 characters.
bool is_permit_request_id(std::string_view text);
// Exactly 64 of 0-9 a-f.
bool is_automation_digest(std::string_view text);
// A time checked by a record or writer: at least 1 second.
inline bool is_automation_time(std::int64_t seconds) { return seconds >= 1; }
// A held or terminal detail code: 1 to 64 of a-z 0-9 - _.
bool is_automation_code(std::string_view text);

inline constexpr std::size_t kPricingCurrencyCount = 5;
// A stored currency text: exactly one of the five, case-sensitive; anything
// else is Corrupt.
ProfileResult<PricingCurrency> parse_stored_currency(std::string_view text);

inline constexpr std::size_t kMaxDigestedDocumentBytes = 4'194'304;

// A stored document with the lowercase hex SHA-256 of its bytes.
struct DigestedDocument {
  std::vector<std::uint8_t> document;
  std::string sha256;

  friend bool operator==(const DigestedDocument&, const DigestedDocument&) = default;
};
// 1 to 4,194,304 bytes and the exact lowercase digest of them, else Binding.
ProfileStatus verify_document_sha256(std::span<const std::uint8_t> document, std::string_view sha256);
inline ProfileStatus check_digested_document(const DigestedDocument& document) {
  return verify_document_sha256(document.document, document.sha256);
}

struct AutomationReview {
  std::string review_id;
  std::string policy_digest;
  std::string scope_digest;
  DigestedDocument request;
  std::int64_t started_at = 0;
};

// A review from its parts: Corrupt for an ill-formed id, digest or start
// time, Binding for a request document that is not a digested document.
ProfileResult<AutomationReview> new_automation_review(std::string review_id, std::string policy_digest,
                                                      std::string scope_digest, DigestedDocument request,
                                                      std::int64_t started_at);

enum class ReviewAttemptOutcome : std::uint8_t { Completed, TransientFailure, Held };
std::string_view review_attempt_outcome_text(ReviewAttemptOutcome outcome) noexcept;

struct ReviewAttempt {
  std::string review_id;
  std::string evidence_sha256;
  std::int64_t attempted_at = 0;
  ReviewAttemptOutcome outcome = ReviewAttemptOutcome::Completed;
};

struct CycleStart {
  std::string cycle_id;
  std::string policy_digest;
  std::string scope_digest;
  std::int64_t head_revision = 0;    // the head revision the caller read
  std::int64_t stop_generation = 0;  // the head stop generation the caller read
  std::int64_t started_at = 0;
};

enum class CycleOutcome : std::uint8_t { Applied, Held, Cancelled, Reconciled, Failed };
std::string_view cycle_outcome_text(CycleOutcome outcome) noexcept;
ProfileResult<CycleOutcome> parse_cycle_outcome(std::string_view text);

struct CollectionStage {
  DigestedDocument collection;
};
struct RecommendationStage {
  DigestedDocument request;
  DigestedDocument reply;
};
struct HeldStage {
  std::string code;
};
struct PreparedStage {
  DigestedDocument prepared;
};
struct TerminalStage {
  CycleOutcome outcome = CycleOutcome::Applied;
  std::int64_t terminal_at = 0;
  std::string detail_code;
};
// Variants in stage order: collection, recommendation, held, prepared, terminal.
using CycleStage = std::variant<CollectionStage, RecommendationStage, HeldStage, PreparedStage, TerminalStage>;

struct AutomationResultBinding {
  std::string cycle_id;
  std::string rig_id;
  std::string provider_execution_id;
  std::string permit_request_id;
  std::int64_t bound_at = 0;
  PricingCurrency currency = PricingCurrency::BTC;
};

enum class ResultOutcome : std::uint8_t { Applied, NotSent, Held, Reconciled, Failed };
std::string_view result_outcome_text(ResultOutcome outcome) noexcept;
ProfileResult<ResultOutcome> parse_result_outcome_text(std::string_view text);

struct ResultResolution {
  std::string evidence_sha256;
  std::int64_t resolved_at = 0;
  ResultOutcome outcome = ResultOutcome::Applied;
};

// Whether the policy's scope lists the rig (by its id text and number).
// A rig id that is not canonical is Corrupt before anything is read.
ProfileResult<bool> scope_member_exists(SqliteConnection& db, const std::string& policy_digest,
                                        const std::string& rig_id);

}  // namespace bw
