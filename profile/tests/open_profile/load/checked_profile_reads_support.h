/*
 * Gives tests one call per kind of profile record, each a thin lambda run by run_checked_read,
 * which loads the state and maintains the caller's ReadFlags. Some lambdas only copy a field out
 * of the loaded ProfileState and ignore the connection. The others query the pricing or economics
 * tables, passing on the frame's verifier and the generation of that same state, so the rows and
 * the profile they are checked against belong to one load. Finding nothing is a success with an
 * empty optional or vector, not an error.
 */
#pragma once
// The profile's verified reads of single records and lists that only tests
// make: each is the checked read frame with the record's reader.

#include <optional>
#include <string_view>
#include <vector>

#include "profile/economics/economics_journal.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/price_journal/exchanges/pricing_table.h"

namespace bw {

inline ProfileResult<std::optional<ContextPending>> load_checked_context_pending(CustomerDatabase& database,
                                                                                 const ProfileAdmission& admission,
                                                                                 ReadFlags& flags) {
  // The return type is spelled out because the lambda would otherwise return a plain optional
  // instead of a ProfileResult. The value is copied, since `state` is only lent to the lambda.
  return run_checked_read<std::optional<ContextPending>>(
      database, admission, flags,
      [](SqliteConnection&, const ProfileState& state, const InstallationVerifier&)
          -> ProfileResult<std::optional<ContextPending>> { return state.context_pending; });
}

inline ProfileResult<std::optional<PricingRow>> load_checked_pricing_row(CustomerDatabase& database,
                                                                         const ProfileAdmission& admission, ReadFlags& flags,
                                                                         std::string_view request_id) {
  // The capture copies the view, not the text, so the caller's string must live until this call
  // returns. That also holds for the other loaders that take a string_view.
  return run_checked_read<std::optional<PricingRow>>(
      database, admission, flags,
      [request_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return read_pricing_row(db, PricingSnapshot{verifier, state.snapshot.generation}, request_id);
      });
}

inline ProfileResult<std::optional<Pending>> load_checked_pending_pricing_row(CustomerDatabase& database,
                                                                              const ProfileAdmission& admission,
                                                                              ReadFlags& flags, std::string_view request_id) {
  // Although the reader is require_pricing_row, an unknown request is no failure: on a fresh
  // profile "req-1" yields ok with an empty optional. The row comes back as Pending, not as a
  // PricingRow.
  return run_checked_read<std::optional<Pending>>(
      database, admission, flags,
      [request_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return require_pricing_row(db, PricingSnapshot{verifier, state.snapshot.generation}, request_id);
      });
}

inline ProfileResult<std::optional<economics::RigEconomicsState>> load_checked_rig_economics(CustomerDatabase& database,
                                                                                  const ProfileAdmission& admission,
                                                                                  ReadFlags& flags, std::string_view rig_id) {
  return run_checked_read<std::optional<economics::RigEconomicsState>>(
      database, admission, flags,
      [rig_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        // The journal head and the generation are both taken from the loaded state, so the
        // economics reader checks the journal against the head of the very profile that was
        // verified.
        const economics::EconomicsSnapshot view{state.snapshot.document.economics_journal_head,
                                                state.snapshot.generation};
        return economics::economics_state_for_rig(db, view, verifier, rig_id);
      });
}

inline ProfileResult<std::vector<Pending>> load_checked_pending_pricing_requests(CustomerDatabase& database,
                                                                                 const ProfileAdmission& admission,
                                                                                 ReadFlags& flags) {
  // Takes no request id; a profile without pending requests gives an empty vector.
  return run_checked_read<std::vector<Pending>>(
      database, admission, flags,
      [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return page_pending_pricing_requests(db, PricingSnapshot{verifier, state.snapshot.generation});
      });
}

inline ProfileResult<std::vector<PricingRow>> load_checked_pricing_history(CustomerDatabase& database,
                                                                           const ProfileAdmission& admission,
                                                                           ReadFlags& flags) {
  // Differs from the pending list in its element type: these are PricingRow values, as in the
  // lookup of a single row.
  return run_checked_read<std::vector<PricingRow>>(
      database, admission, flags,
      [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return page_pricing_history(db, PricingSnapshot{verifier, state.snapshot.generation});
      });
}

inline ProfileResult<std::vector<PendingExtension>> load_checked_pending_rental_extensions(
           CustomerDatabase& database, const ProfileAdmission& admission, ReadFlags& flags) {
  // The extensions are already part of the loaded state, so no further query runs and the vector
  // is copied out.
  return run_checked_read<std::vector<PendingExtension>>(
      database, admission, flags,
      [](SqliteConnection&, const ProfileState& state, const InstallationVerifier&)
          -> ProfileResult<std::vector<PendingExtension>> { return state.rental_extensions; });
}

inline ProfileResult<std::vector<PendingControllerOperation>> load_checked_controller_operations(
           CustomerDatabase& database, const ProfileAdmission& admission, ReadFlags& flags) {
  // This lambda cannot fail, so an error from this loader comes from the frame itself. That makes
  // it a good probe for the frame's trust check and earlier-schema guard.
  return run_checked_read<std::vector<PendingControllerOperation>>(
      database, admission, flags,
      [](SqliteConnection&, const ProfileState& state, const InstallationVerifier&)
          -> ProfileResult<std::vector<PendingControllerOperation>> {
        return state.controller_operations;
      });
}

}  // namespace bw
