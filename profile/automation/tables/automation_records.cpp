/*
 * Holds the shared rules for values in the automation tables: the form of ids, digests and codes,
 * the texts of outcomes, and the hash check on stored documents. Most of it works on values alone;
 * only the scope member lookup touches the database. Outcome texts are converted both ways through
 * one table per enum, so reading and writing cannot drift apart.
 */
#include "profile/automation/tables/automation_records.h"

#include <array>
#include <utility>

#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "profile/documents/pricing_currency.h"
#include "profile/store/schema/rig_ids.h"
#include "profile/store/schema/stored_texts.h"

namespace bw {
namespace {

// In these three tables the position is the enum value: parse_text casts the index and text_of
// indexes by the value. The order must therefore follow the enumerators, and a new text needs its
// enumerator at the same place.
constexpr std::array<std::string_view, 3> kAttemptOutcomeTexts = {"completed", "transient_failure", "held"};
constexpr std::array<std::string_view, 5> kCycleOutcomeTexts = {"applied", "held", "cancelled", "reconciled",
                                                                "failed"};
constexpr std::array<std::string_view, 5> kResultOutcomeTexts = {"applied", "not_sent", "held", "reconciled",
                                                                 "failed"};

// The index of `text` among `texts`, compared whole and case-sensitively.
template <class Enum, std::size_t N>
ProfileResult<Enum> parse_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    // For example, "cancelled" is found at index 2 of the cycle texts and becomes the CycleOutcome
    // with value 2. "Cancelled" matches nothing and is Corrupt.
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return profile_error(ProfileErrorKind::Corrupt);
}

// The value must be one of the table's N positions, since it is used directly as the index.
template <class Enum, std::size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, Enum value) {
  return texts[static_cast<std::size_t>(value)];
}

constexpr std::string_view kScopeMemberExists =
    "SELECT EXISTS(\nSELECT 1 FROM bw_native_automation_scope_members\n"
    "WHERE policy_digest=?1 AND rig_id=?2 AND rig_number=?3)";

}  // namespace

bool is_automation_opaque_id(std::string_view text) { return is_token_identifier(text); }

// Stricter than an opaque id: the same form, but at least 16 characters.
bool is_permit_request_id(std::string_view text) { return is_token_identifier(text) && text.size() >= 16; }

bool is_automation_digest(std::string_view text) { return is_digest_text(text); }

// Accepts 1 to 64 characters of lower-case ASCII letters, digits, hyphen and underscore, so
// "held_2" passes while "Held" and "a.b" do not.
bool is_automation_code(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

ProfileResult<PricingCurrency> parse_stored_currency(std::string_view text) {
  const auto currency = parse_pricing_currency(text);
  if (!currency) return profile_error(ProfileErrorKind::Corrupt);
  return *currency;
}

ProfileStatus verify_document_sha256(std::span<const std::uint8_t> document, std::string_view sha256) {
  const std::string_view bytes(reinterpret_cast<const char*>(document.data()), document.size());
  // The hash is computed last, so an empty or oversized document or a malformed digest is refused
  // without hashing anything. All four cases give the same Binding error.
  if (document.empty() || document.size() > kMaxDigestedDocumentBytes || !is_digest_text(sha256) ||
      !matches_sha256_hex(sha256, bytes)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return Ok<ProfileError>();
}

// Every argument is checked before any is moved, and the request's bytes are checked against their
// hash here, so callers building a new review and read_automation_review share the same rules.
ProfileResult<AutomationReview> new_automation_review(std::string review_id, std::string policy_digest,
                                                      std::string scope_digest, DigestedDocument request,
                                                      std::int64_t started_at) {
  if (!is_automation_opaque_id(review_id) || !is_automation_digest(policy_digest) ||
      !is_automation_digest(scope_digest) || !is_automation_time(started_at)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY_STATUS(check_digested_document(request));
  return AutomationReview{std::move(review_id), std::move(policy_digest), std::move(scope_digest),
                          std::move(request), started_at};
}

std::string_view review_attempt_outcome_text(ReviewAttemptOutcome outcome) noexcept {
  return text_of(kAttemptOutcomeTexts, outcome);
}

std::string_view cycle_outcome_text(CycleOutcome outcome) noexcept { return text_of(kCycleOutcomeTexts, outcome); }
ProfileResult<CycleOutcome> parse_cycle_outcome(std::string_view text) {
  return parse_text<CycleOutcome>(kCycleOutcomeTexts, text);
}

std::string_view result_outcome_text(ResultOutcome outcome) noexcept { return text_of(kResultOutcomeTexts, outcome); }
ProfileResult<ResultOutcome> parse_result_outcome_text(std::string_view text) {
  return parse_text<ResultOutcome>(kResultOutcomeTexts, text);
}

// A rig id that cannot be parsed is an error, while a well-formed id that is not in the policy's
// scope is simply false.
ProfileResult<bool> scope_member_exists(SqliteConnection& db, const std::string& policy_digest,
                                        const std::string& rig_id) {
  BW_TRY(auto number, parse_rig_number(rig_id));
  // parse_rig_number admits the whole 64-bit range; the stored number is a
  // signed INTEGER, so a larger one can never be a member.
  if (number > static_cast<std::uint64_t>(INT64_MAX)) return false;
  BW_TRY(auto use, db.statement(kScopeMemberExists));
  BW_TRY_STATUS(use.bind_all(policy_digest, rig_id, number));
  // EXISTS yields one row whether or not there is a match, so the answer is in the column and not
  // in the presence of a row.
  BW_TRY_STATUS(use.step_row());
  return use.flag_column(0);
}

}  // namespace bw
