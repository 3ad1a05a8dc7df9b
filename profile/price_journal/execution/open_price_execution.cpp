/*
 * Turns a stored row of text cells into an evaluated execution. The row's key hash and rig id are
 * checked first, then the prepared cell and the later cells are decoded in column order, and the
 * first failure ends the work. The type of the prepared payload then picks the listing or the
 * price-authority evaluation, which takes over the decoded phases and derives the state.
 */
#include "profile/price_journal/execution/open_price_execution.h"

#include <atomic>

#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {

const Envelope* OpenPriceExecution::phase(ExecutionPhase p) const {
  if (p == ExecutionPhase::Prepared) return &prepared;
  // `prepared` lives outside the array, hence the shift by one: the phase with index 1 is in
  // later[0].
  const auto& cell = later[phase_index(p) - 1];
  return cell ? &*cell : nullptr;
}

// The price journal's identifiers are the wide identifiers of the protocol.
bool is_valid_opaque_id(std::string_view text) { return is_wide_identifier(text); }

ProfileResult<std::optional<Envelope>> decode_phase_envelope(
    const std::optional<std::string>& cell, const InstallationVerifier& verifier) {
  if (!cell) return std::optional<Envelope>{};
  BW_TRY(auto envelope, read_price_envelope(*cell, verifier));
  return std::optional<Envelope>{std::move(envelope)};
}

Json optional_text_value(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json attempt_outcome_kind_value(bool rejected) {
  return Json(rejected ? "rejected" : "authentication");
}

ProfileResult<OpenPriceExecution> decode_price_execution_row(const PriceExecutionRow& row,
                                                             const InstallationVerifier& verifier,
                                                             PhaseDigests* digests) {
  // Counted before the first check, so refused rows count too. Relaxed order is enough for a plain
  // tally.
  PriceExecutionRowDecodes::count_.fetch_add(1, std::memory_order_relaxed);
  if (!is_digest_text(row.key_hash) || !is_valid_opaque_id(row.rig_id)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY(auto prepared, read_price_envelope(row.prepared, verifier));
  DecodedPhases phases{std::move(prepared), {}};
  for (std::size_t i = 0; i < row.later.size(); ++i) {
    BW_TRY(auto cell, decode_phase_envelope(row.later[i], verifier));
    phases.later[i] = std::move(cell);
  }
  if (std::holds_alternative<PreparedListingV2Payload>(phases.prepared.payload)) {
    return evaluate_listing_execution(row.execution_id, row.key_hash, row.rig_id,
                                      std::move(phases), verifier, digests);
  }
  if (std::holds_alternative<PreparedPayload>(phases.prepared.payload)) {
    return evaluate_authority_execution(row.execution_id, row.key_hash, row.rig_id,
                                        std::move(phases), verifier, digests);
  }
  // The envelope was readable, but its payload is of a kind that can't open an execution.
  return profile_error(ProfileErrorKind::Binding);
}

}  // namespace bw
