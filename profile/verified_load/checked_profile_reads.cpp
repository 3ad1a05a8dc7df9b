/*
 * Loads the customer's profile from the database under checks, and answers narrower questions from
 * a loaded state. The whole-state path confirms the exclusive lock, turns away a database still
 * holding legacy rig policies, runs the verified load and then ties the result to this
 * installation. The narrower reads hand a small reader to run_checked_read, which gives it the
 * connection, the loaded state and a verifier. Some of those readers copy a field of the state,
 * while others query rows at the generation the state carries, so rows and state belong together.
 */
#include "profile/verified_load/checked_profile_reads.h"

#include "profile/economics/economics_journal.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/common/legacy_policies.h"
#include "profile/verified_load/verified_profile_load.h"

namespace bw {
namespace {

// Takes no lock itself: load_checked_state confirms it first and also handles the failures
// returned here.
ProfileResult<ProfileState> load_admitted(CustomerDatabase& database, const ProfileAdmission& admission,
                                          const ProfileLoadChecks& checks) {
  SqliteConnection& connection = database.connection();
  auto legacy = read_legacy_rig_policies(connection);
  if (!legacy) return Err{legacy.error()};
  // Even one legacy policy row stops the load here, before the verified load runs, so the caller
  // gets CutoverRequired and not whatever error that load might give.
  if (!legacy->empty()) return profile_error(ProfileErrorKind::CutoverRequired);
  auto state = load_verified_profile(connection, admission.binding, admission.context, checks);
  if (!state) return Err{state.error()};
  if (admission.protection == nullptr) return profile_error(ProfileErrorKind::Binding);
  // Has to follow the load, because the custody blob compared with the admission's binding comes
  // out of the loaded state. The null check above keeps the dereference valid.
  if (auto bound = verify_installation_binding(*admission.protection, state->custody_blob,
                                               admission.binding);
      !bound) {
    return Err{bound.error()};
  }
  return state;
}

}  // namespace

ProfileResult<ProfileState> load_checked_state(CustomerDatabase& database, const ProfileAdmission& admission,
                                               const ProfileLoadChecks& checks) {
  // A failed lock check returns at once, without going through distrust_on_failure; only failures
  // of the load itself are reported there.
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  auto state = load_admitted(database, admission, checks);
  // Covers every error load_admitted can return, including CutoverRequired and Binding. The error
  // still reaches the caller unchanged through the return below.
  if (!state) distrust_on_failure(database, state.error());
  return state;
}

ProfileResult<ProfileState> load_checked_snapshot(CustomerDatabase& database, const ProfileAdmission& admission,
                                                  const ProfileLoadChecks& checks) {
  auto state = load_checked_state(database, admission, checks);
  if (!state) return Err{state.error()};
  // Drops the executions only from the state in memory, after all checks have passed on the full
  // load. An empty list in the result therefore says nothing about whether the profile has
  // executions; use load_checked_state when they matter.
  state->executions.clear();
  return state;
}

ProfileResult<std::optional<ContextPending>> load_checked_context_pending(CustomerDatabase& database,
                                                                          const ProfileAdmission& admission,
                                                                          ReadFlags& flags) {
  // The lambda's return type is spelled out because a bare return would deduce the field's own
  // type instead of ProfileResult.
  return run_checked_read<std::optional<ContextPending>>(
      database, admission, flags,
      [](SqliteConnection&, const ProfileState& state, const InstallationVerifier&)
          -> ProfileResult<std::optional<ContextPending>> { return state.context_pending; });
}

ProfileResult<std::optional<PricingRow>> load_checked_pricing_row(CustomerDatabase& database,
                                                                  const ProfileAdmission& admission, ReadFlags& flags,
                                                                  std::string_view request_id) {
  return run_checked_read<std::optional<PricingRow>>(
      database, admission, flags,
      [request_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        // The generation comes from the state just loaded, not from the caller: a state at
        // generation 12 makes the reader work at 12. The lambda holds only a view of request_id,
        // so the caller's text must outlive the call.
        return read_pricing_row(db, PricingSnapshot{verifier, state.snapshot.generation}, request_id);
      });
}

ProfileResult<std::optional<Pending>> load_checked_pending_pricing_row(CustomerDatabase& database,
                                                                       const ProfileAdmission& admission,
                                                                       ReadFlags& flags, std::string_view request_id) {
  // The result has three outcomes to handle: an error, a success holding nothing, and a success
  // holding a Pending.
  return run_checked_read<std::optional<Pending>>(
      database, admission, flags,
      [request_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return require_pricing_row(db, PricingSnapshot{verifier, state.snapshot.generation}, request_id);
      });
}

ProfileResult<std::optional<economics::RigEconomicsState>> load_checked_rig_economics(CustomerDatabase& database,
                                                                           const ProfileAdmission& admission,
                                                                           ReadFlags& flags, std::string_view rig_id) {
  return run_checked_read<std::optional<economics::RigEconomicsState>>(
      database, admission, flags,
      [rig_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        // Journal head and generation are taken from the same loaded snapshot; pairing a head with
        // another load's generation would describe a state that was never loaded.
        const economics::EconomicsSnapshot view{state.snapshot.document.economics_journal_head,
                                                state.snapshot.generation};
        return economics::economics_state_for_rig(db, view, verifier, rig_id);
      });
}

ProfileResult<std::vector<Pending>> load_checked_pending_pricing_requests(CustomerDatabase& database,
                                                                          const ProfileAdmission& admission,
                                                                          ReadFlags& flags) {
  return run_checked_read<std::vector<Pending>>(
      database, admission, flags,
      [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        // No limit or cursor is passed, so the caller gets a single vector and has no way to ask
        // for a further page.
        return page_pending_pricing_requests(db, PricingSnapshot{verifier, state.snapshot.generation});
      });
}

ProfileResult<std::vector<PricingRow>> load_checked_pricing_history(CustomerDatabase& database,
                                                                    const ProfileAdmission& admission,
                                                                    ReadFlags& flags) {
  return run_checked_read<std::vector<PricingRow>>(
      database, admission, flags,
      [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return page_pricing_history(db, PricingSnapshot{verifier, state.snapshot.generation});
      });
}

ProfileResult<std::vector<PendingExtension>> load_checked_pending_rental_extensions(
    CustomerDatabase& database, const ProfileAdmission& admission, ReadFlags& flags) {
  // Answered from the loaded state alone, with no further query; the vector is copied out, so it
  // stays valid after the state is gone.
  return run_checked_read<std::vector<PendingExtension>>(
      database, admission, flags,
      [](SqliteConnection&, const ProfileState& state, const InstallationVerifier&)
          -> ProfileResult<std::vector<PendingExtension>> { return state.rental_extensions; });
}

ProfileResult<std::vector<PendingControllerOperation>> load_checked_controller_operations(
    CustomerDatabase& database, const ProfileAdmission& admission, ReadFlags& flags) {
  return run_checked_read<std::vector<PendingControllerOperation>>(
      database, admission, flags,
      [](SqliteConnection&, const ProfileState& state, const InstallationVerifier&)
          -> ProfileResult<std::vector<PendingControllerOperation>> {
        return state.controller_operations;
      });
}

}  // namespace bw
