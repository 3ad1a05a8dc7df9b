#include "profile/handle/profile_handle.h"

#include "profile/mutation/run_profile_mutation.h"
#include "profile/store/checked_profile_reads.h"

namespace bw {
namespace {

Err<StorageError> revoked() { return storage_error(ProfileError{ProfileErrorKind::Revoked}); }

}  // namespace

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
      return true;
    default:
      return false;
  }
}

StorageResult<ProfileHandle> ProfileHandle::open_store(CustomerDatabase store, ProfileAdmission admission,
                                                     AdmissionCheck layout_check, ProfileLoadChecks checks) {
  return admit(AdmissionKind::OpenedStore, std::move(store), std::move(admission), std::move(layout_check),
               std::move(checks));
}

StorageResult<ProfileHandle> ProfileHandle::admit(AdmissionKind kind, CustomerDatabase store,
                                                ProfileAdmission admission, AdmissionCheck kind_check,
                                                ProfileLoadChecks checks) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), std::move(kind_check), std::move(checks));
  if (auto first = handle.read_profile_snapshot(); !first) return Err{first.error()};
  return handle;
}

StorageResult<ProfileHandle> ProfileHandle::admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                              ProfileAdmission admission,
                                                              StoreAdmissionCheck kind_check,
                                                              ProfileLoadChecks checks) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), AdmissionCheck{}, std::move(checks));
  handle.store_check_ = std::move(kind_check);
  if (auto first = handle.read_profile_snapshot(); !first) return Err{first.error()};
  return handle;
}

StorageStatus ProfileHandle::admission_check() {
  if (kind_ == AdmissionKind::OpenedStore) {
    if (auto rechecked = recheck_customer_database(store_); !rechecked) return rechecked;
  }
  if (store_check_) return store_check_(store_);
  if (check_) return check_();
  return Ok<StorageError>();
}

StorageResult<ProfileState> ProfileHandle::checked_state_read() {
  if (!usable_) return revoked();
  auto read = [&]() -> StorageResult<ProfileState> {
    if (auto before = admission_check(); !before) return Err{before.error()};
    auto state = load_checked_state(store_, admission_, checks_);
    if (!state) return storage_error(state.error());
    // A state read before a failing after-check is dropped.
    if (auto after = admission_check(); !after) return Err{after.error()};
    return std::move(*state);
  }();
  if (!read) usable_ = false;
  return read;
}

StorageResult<ProfileState> ProfileHandle::read_profile_snapshot() {
  auto state = checked_state_read();
  if (!state) return Err{state.error()};
  state->executions.clear();
  return state;
}

StorageResult<ProfileState> ProfileHandle::read_profile_state() { return checked_state_read(); }

StorageResult<ProfileState> ProfileHandle::commit_profile_mutation(std::uint64_t expected_generation,
                                                                    ProfileMutationStep mutation) {
  const ProfileMutationStep step = std::move(mutation);
  if (auto first = checked_state_read(); !first) return Err{first.error()};
  if (!usable_) return revoked();
  auto written = [&]() -> StorageResult<ProfileState> {
    if (auto before = admission_check(); !before) return Err{before.error()};
    std::uint8_t admitted = 0;
    auto committed = commit_mutation(store_, admission_, expected_generation, admitted, step, checks_);
    if (!committed) return storage_error(committed.error());
    if (auto after = admission_check(); !after) return Err{after.error()};
    return std::move(*committed);
  }();
  if (!written && !write_failure_keeps_handle(written.error())) usable_ = false;
  return written;
}

StorageResult<ProfileState> ProfileHandle::commit_profile_mutation(std::uint64_t expected_generation,
                                                                    ProfileMutation mutation) {
  return commit_profile_mutation(expected_generation, profile_mutation_step(std::move(mutation)));
}

StorageResult<OpenPriceExecution> ProfileHandle::find_open_price_execution(std::string_view execution_id) {
  auto state = read_profile_state();
  if (!state) return Err{state.error()};
  for (auto& execution : state->executions) {
    if (execution.execution_id() == execution_id) return std::move(execution);
  }
  return storage_error(ProfileError{ProfileErrorKind::Missing});
}

StorageResult<std::vector<OpenPriceExecution>> ProfileHandle::load_open_price_executions() {
  auto state = read_profile_state();
  if (!state) return Err{state.error()};
  return std::move(state->executions);
}

}  // namespace bw
