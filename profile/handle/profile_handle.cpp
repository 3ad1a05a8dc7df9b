/*
 * Admits a profile by one checked read and an archive check, then runs its state reads and
 * mutations through run_admitted_body, naming the rule by which a failure is judged. What
 * admission means depends on the kind and on which check the handle was given. The usable flag is
 * the state that calls share, and a mutation tests it again between its first read and its write.
 * Lookups of open price executions load the whole state and pick from it.
 */
#include "profile/handle/profile_handle.h"

#include "profile/journal_archive/archive_open_check.h"
#include "profile/mutation/run_profile_mutation.h"
#include "profile/price_tables/price_replay_base.h"
#include "profile/store/checked_profile_reads.h"

namespace bw {
namespace {

Err<StorageError> revoked() { return storage_error(ProfileError{ProfileErrorKind::Revoked}); }

}  // namespace

// Errors of another storage kind are refused before the profile kind is looked at. A Conflict
// keeps the handle, an Io does not. Because of the default, a newly added kind withdraws the
// handle until it is listed here.
bool write_failure_keeps_handle(const StorageError& error) noexcept {
  if (error.kind != StorageErrorKind::Profile) return false;
  switch (error.profile.kind) {
    case ProfileErrorKind::Corrupt:
    case ProfileErrorKind::Binding:
    case ProfileErrorKind::Conflict:
    case ProfileErrorKind::Pending:
    case ProfileErrorKind::Overflow:
    case ProfileErrorKind::Update:
    case ProfileErrorKind::RecoveryRequired:
    case ProfileErrorKind::ProviderPriceMigrationRequired:
    case ProfileErrorKind::AutomationIndexRequired:
    case ProfileErrorKind::ProviderWait:
    // A lifetime limit refuses before anything is written; the store is as
    // trustworthy as before, and every read still answers.
    case ProfileErrorKind::LimitReached:
      return true;
    default:
      return false;
  }
}

// Clears two places: whatever the load checks' callback forgets, and the reader state held by the
// connection's row change log. Either may be absent, hence the two tests; the log itself stays in
// place.
void ProfileHandle::forget_kept_replays() {
  if (checks_.forget_replay) checks_.forget_replay();
  if (RowChangeLog* log = store_.connection().row_changes()) log->reader_state().reset();
}

// Passes an empty store flag, so body_failed has nothing to call for an opened store.
StorageResult<ProfileHandle> ProfileHandle::open_store(CustomerDatabase store, ProfileAdmission admission,
                                                     AdmissionCheck layout_check, ProfileLoadChecks checks) {
  return admit(AdmissionKind::OpenedStore, std::move(store), std::move(admission), std::move(layout_check),
               std::move(checks), {});
}

StorageResult<ProfileHandle> ProfileHandle::admit(AdmissionKind kind, CustomerDatabase store,
                                                ProfileAdmission admission, AdmissionCheck kind_check,
                                                ProfileLoadChecks checks, StoreFlagClear store_flag) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), std::move(kind_check), std::move(checks),
                       std::move(store_flag));
  // The first read goes through the same path as later ones, so a handle is not returned until its
  // own admission has worked once. On failure the local handle is destroyed, together with the
  // store moved into it.
  auto first = handle.read_profile_snapshot();
  if (!first) return Err{first.error()};
  // Has to follow the read, because the identity it checks the archive segments against comes from
  // the loaded document.
  if (auto archive = check_archive_segments_at_open(handle.store_, first->snapshot.document.identity); !archive) {
    return storage_error(archive.error());
  }
  return handle;
}

StorageResult<ProfileHandle> ProfileHandle::admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                              ProfileAdmission admission,
                                                              StoreAdmissionCheck kind_check,
                                                              ProfileLoadChecks checks) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), AdmissionCheck{}, std::move(checks), {});
  // Must be set before the first read. The plain check was left empty, so for a kind other than
  // OpenedStore, admission_check would otherwise find no check and answer Ok.
  handle.store_check_ = std::move(kind_check);
  auto first = handle.read_profile_snapshot();
  if (!first) return Err{first.error()};
  if (auto archive = check_archive_segments_at_open(handle.store_, first->snapshot.document.identity); !archive) {
    return storage_error(archive.error());
  }
  return handle;
}

StorageResult<ProfileHandle> ProfileHandle::admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                              ProfileAdmission admission,
                                                              StoreAdmissionCheck kind_check,
                                                              StoreFlagClear store_flag, ProfileLoadChecks checks) {
  // Differs from the overload above only in carrying the store flag, which body_failed calls for
  // the CommittedCutover and NativeAdmission kinds; with another kind it is not called there.
  ProfileHandle handle(kind, std::move(store), std::move(admission), AdmissionCheck{}, std::move(checks),
                       std::move(store_flag));
  handle.store_check_ = std::move(kind_check);
  auto first = handle.read_profile_snapshot();
  if (!first) return Err{first.error()};
  if (auto archive = check_archive_segments_at_open(handle.store_, first->snapshot.document.identity); !archive) {
    return storage_error(archive.error());
  }
  return handle;
}

// An opened store is rechecked first, and a failure there ends the check. After that at most one
// further check runs: the one taking the store wins over the plain one, and a handle with neither
// passes.
StorageStatus ProfileHandle::admission_check() {
  if (kind_ == AdmissionKind::OpenedStore) {
    if (auto rechecked = recheck_customer_database(store_); !rechecked) return rechecked;
  }
  if (store_check_) return store_check_(store_);
  if (check_) return check_();
  return Ok<StorageError>();
}

// The failure is reported to distrust_on_failure for every admission kind; the store flag is
// narrower. An Io error on a NativeAdmission handle calls it, while a Corrupt error there, or an
// Io error on an OpenedStore handle, does not.
void ProfileHandle::body_failed(const ProfileError& error) {
  distrust_on_failure(store_, error);
  if (kind_ != AdmissionKind::CommittedCutover && kind_ != AdmissionKind::NativeAdmission) return;
  switch (error.kind) {
    case ProfileErrorKind::Database:
    case ProfileErrorKind::Io:
    case ProfileErrorKind::InUse:
    case ProfileErrorKind::Revoked:
      if (store_flag_) store_flag_();
      return;
    default:
      return;
  }
}

StorageResult<ProfileState> ProfileHandle::checked_state_read() {
  return run_admitted_body<ProfileState>(
      BodyFailureRule::Read, [](CustomerDatabase& store, const ProfileAdmission& admission,
                                const ProfileLoadChecks& checks) { return load_checked_state(store, admission, checks); });
}

StorageResult<ProfileState> ProfileHandle::read_profile_snapshot() {
  auto state = checked_state_read();
  if (!state) return Err{state.error()};
  // The executions are dropped only after the full state was loaded and checked, so a snapshot is
  // verified as thoroughly as a full read and costs no less.
  state->executions.clear();
  return state;
}

StorageResult<ProfileState> ProfileHandle::read_profile_state() { return checked_state_read(); }

StorageResult<ProfileState> ProfileHandle::commit_profile_mutation(std::uint64_t expected_generation,
                                                                    ProfileMutationStep mutation) {
  // Kept in a local because the write body captures it by reference and runs before this function
  // returns.
  const ProfileMutationStep step = std::move(mutation);
  // A full read comes first, so a profile that no longer loads is refused under the read rule and
  // the write body is not entered.
  if (auto first = checked_state_read(); !first) return Err{first.error()};
  // Tested after the read, not before it, so that the write does not start on a handle that has
  // become unusable.
  if (!usable_) return revoked();
  return run_admitted_body<ProfileState>(
      BodyFailureRule::Write,
      [&](CustomerDatabase& store, const ProfileAdmission& admission, const ProfileLoadChecks& checks) {
        std::uint8_t admitted = 0;
        return commit_mutation(store, admission, expected_generation, admitted, step, checks);
      });
}

StorageResult<ProfileState> ProfileHandle::commit_profile_mutation(std::uint64_t expected_generation,
                                                                    ProfileMutation mutation) {
  return commit_profile_mutation(expected_generation, profile_mutation_step(std::move(mutation)));
}

StorageResult<OpenPriceExecution> ProfileHandle::find_open_price_execution(std::string_view execution_id) {
  auto state = read_profile_state();
  if (!state) return Err{state.error()};
  for (const OpenPriceExecution& execution : state->executions) {
    if (execution.execution_id() == execution_id) return execution;
  }
  // Built here after a successful read, outside run_admitted_body, so an unknown id does not count
  // as a failed body and leaves the usable flag alone.
  return storage_error(ProfileError{ProfileErrorKind::Missing});
}

StorageResult<std::vector<OpenPriceExecution>> ProfileHandle::load_open_price_executions() {
  auto state = read_profile_state();
  if (!state) return Err{state.error()};
  // Moves the executions out instead of copying them, which is fine because the rest of the state
  // is discarded on return.
  return std::move(state->executions).take();
}

}  // namespace bw
