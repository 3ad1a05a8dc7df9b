/*
 * Decides whether an automation permit may be recorded, by tying it to the result row it comes
 * with, the running cycle, the automation head and the recommendation behind it. It only reads,
 * and compares stored copies with each other instead of relying on one. The cheap checks on the
 * mutation come first, then the cycle and head, then the pricing row, and last the search for
 * duplicates.
 */
#include "profile/open_profile/mutation/permit_checks.h"

#include <limits>

#include "core/dispatch/pending_decode.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/pricing_reply_text.h"
#include "core/pricing/shared_cohort.h"
#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/mutations/shared_cohort_match.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/price_journal/exchanges/pricing_table.h"

namespace bw {
namespace {

Err<ProfileError> error(ProfileErrorKind kind) { return profile_error(kind); }

// Borrows the vector's memory, so the view is valid only while that vector lives unchanged.
std::string_view bytes_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A missing pricing table means no such request. SELECT EXISTS yields one row whether or not there
// is a match, so a step without a row is a Database error and not a "no".
ProfileResult<bool> pricing_row_exists(SqliteConnection& db, std::string_view request_id) {
  BW_TRY(auto table, require_pricing_table(db));
  if (!table) return false;
  BW_TRY(auto use, db.statement("SELECT EXISTS(SELECT 1 FROM bw_native_pricing WHERE request_id=?1)"));
  BW_TRY_STATUS(use.bind_all(request_id));
  BW_TRY(auto row, use.step());
  if (!row) return error(ProfileErrorKind::Database);
  BW_TRY(auto exists, use.count_column(0));
  return exists != 0;
}

}  // namespace

ProfileStatus check_automation_permit(SqliteConnection& db, const ProfileSnapshot& snapshot,
                                      const RecordAutomationPermit& m) {
  const auto* insert = std::get_if<InsertResultMutation>(&m.write);
  if (insert == nullptr) return error(ProfileErrorKind::Binding);
  const AutomationResultBinding& binding = insert->binding;
  if (!validate_automation_result_ids(binding)) return error(ProfileErrorKind::Corrupt);

  // The cycle and the head it runs under.
  BW_TRY(auto cycle, read_automation_cycle(db, snapshot.generation, binding.cycle_id));
  if (cycle.terminal) return error(ProfileErrorKind::Conflict);
  BW_TRY(auto head, read_automation_head(db));
  const CycleStart& start = cycle.start;
  // Negative values are refused before the cast to unsigned below, which would turn -1 into a huge
  // revision.
  if (start.head_revision < 0) return error(ProfileErrorKind::Corrupt);
  // The revision column is a signed 64-bit integer: one past its largest
  // value is no revision the head can hold.
  if (start.head_revision == std::numeric_limits<std::int64_t>::max()) {
    return error(ProfileErrorKind::Overflow);
  }
  // The head must be exactly one revision past the one the cycle recorded at its start: a cycle
  // started at 6 needs the head at 7. A head at 8 has changed since, and the permit is refused
  // even if the policy digest and stop generation still agree.
  if (!head.enabled || head.active_cycle_id != binding.cycle_id ||
      head.policy_digest != std::optional<std::string>(start.policy_digest) ||
      start.stop_generation < 0 ||
      head.stop_generation != static_cast<std::uint64_t>(start.stop_generation) ||
      head.revision != static_cast<std::uint64_t>(start.head_revision) + 1) {
    return error(ProfileErrorKind::Conflict);
  }

  // The permit is the listing-update permit the result binds.
  const Pending& permit = m.permit;
  // Optional, so its presence is tested in the condition below before it is dereferenced.
  const auto execution_id = pending_permit_execution_id(permit);
  if (!is_listing_update_pending(permit) || pending_operation(permit) != kOpPermit ||
      pending_request_id(permit) != binding.permit_request_id || !execution_id ||
      *execution_id != binding.provider_execution_id || permit.binding.rig_id != binding.rig_id ||
      permit.binding.currency != pricing_currency_text(binding.currency)) {
    return error(ProfileErrorKind::Binding);
  }

  // The recommendation the cycle stored, as the pricing table holds it.
  if (!cycle.recommendation_request || !cycle.recommendation_reply) {
    return error(ProfileErrorKind::Binding);
  }
  BW_TRY(auto verifier, load_installation_verifier(snapshot.document.identity));
  const std::vector<std::uint8_t>& request_bytes = cycle.recommendation_request->document;
  const std::vector<std::uint8_t>& reply_bytes = cycle.recommendation_reply->document;
  // Decoding from the cycle's own bytes supplies the request id used to find the pricing row.
  auto recommendation = decode_pending_record(bytes_text(request_bytes), verifier.public_key());
  if (!recommendation.ok()) return error(ProfileErrorKind::Binding);
  if (is_listing_update_pending(*recommendation) ||
      pending_operation(*recommendation) != kOpRecommend) {
    return error(ProfileErrorKind::Binding);
  }
  const PricingSnapshot pricing{verifier, snapshot.generation};
  BW_TRY(auto row, read_pricing_row(db, pricing, pending_request_id(*recommendation)));
  // A request still waiting for its reply cannot back a permit.
  if (!row || !(row)->completed) return error(ProfileErrorKind::Binding);
  // The row holds a parsed request, so it is encoded again and compared byte for byte with the
  // cycle's copy. Both request and reply must be identical, not merely equal in meaning.
  auto stored_request = encode_pending_pricing_record((row)->pending);
  if (!stored_request.ok() || *stored_request != bytes_text(request_bytes) ||
      (row)->completed->receipt != bytes_text(reply_bytes)) {
    return error(ProfileErrorKind::Binding);
  }
  auto receipt = read_pricing_reply_text((row)->completed->receipt);
  if (!receipt) return error(ProfileErrorKind::Corrupt);
  // A reply that is not a JSON object gets the end iterator and counts as not shared, so find is
  // never called on another JSON type.
  const auto purpose = receipt->is_object() ? receipt->find("purpose") : receipt->end();
  const bool shared = receipt->is_object() && purpose != receipt->end() && purpose->is_string() &&
                      purpose->get_ref<const std::string&>() == kSharedCohortRecommendationPurpose;
  const bool has_reference = read_shared_pricing_reference(permit).has_value();
  // The reply's purpose and the permit's reference must agree. A shared reply needs a permit with
  // a reference that matches it; any other reply needs a permit without one, whose binding equals
  // the recommendation's in full.
  if (shared) {
    if (!has_reference) return error(ProfileErrorKind::Binding);
    BW_TRY(auto accepted, matches_shared_cohort_recommendation(reply_bytes, permit));
    if (!accepted) return error(ProfileErrorKind::Binding);
  } else if (has_reference || !(recommendation->binding == permit.binding)) {
    return error(ProfileErrorKind::Binding);
  }

  // Not stored before, neither as a pricing request nor as a result.
  BW_TRY_STATUS(encode_verified_pricing_request(pricing, permit));
  // The two lookups cover different tables, since recording a permit writes both a pricing request
  // and a result; finding either one is a Conflict.
  BW_TRY(auto stored, pricing_row_exists(db, pending_request_id(permit)));
  if (stored) return error(ProfileErrorKind::Conflict);
  BW_TRY(auto result, automation_result_exists(db, binding));
  if (result) return error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

}  // namespace bw
