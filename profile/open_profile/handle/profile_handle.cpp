#include "profile/open_profile/handle/profile_handle.h"

#include <utility>

#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_segment_cache.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/price_journal/tables/price_replay_base.h"

namespace bw {
namespace {

Err<StorageError> revoked() { return storage_error(ProfileError{ProfileErrorKind::Revoked}); }

}  // namespace

bool write_failure_keeps_handle(const StorageError& error) noexcept {
  // A write the disk had no room for was rolled back or removed: once space
  // is freed, the same handle writes again.
  if (is_disk_full(error)) return true;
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

ProfileHandle::ProfileHandle(AdmissionKind kind, CustomerDatabase store, ProfileAdmission admission,
                             AdmissionCheck check, ProfileLoadChecks checks, StoreFlagClear store_flag)
    : kind_(kind), store_(std::move(store)), admission_(std::move(admission)), check_(std::move(check)),
      checks_(std::make_unique<const ProfileLoadChecks>(std::move(checks))), store_flag_(std::move(store_flag)),
      nonce_stores_(std::make_unique<NonceStoreCache>()), archive_(std::make_unique<ArchiveOpenState>()) {}

ProfileHandle::ProfileHandle(ProfileHandle&&) noexcept = default;
ProfileHandle::~ProfileHandle() = default;

NonceStoreCache& ProfileHandle::nonce_stores() { return *nonce_stores_; }

ArchiveOpenState& ProfileHandle::archive() {
  // Its records are read through this handle's store, wherever it moved.
  archive_->bind_store(&store_);
  return *archive_;
}

void ProfileHandle::revoke() {
  usable_ = false;
  known_generation_.reset();
  if (archive_) archive_->segment_cache().reset();
}

void ProfileHandle::forget_kept_replays() {
  known_generation_.reset();
  if (archive_) archive_->segment_cache().reset();
  if (checks_->forget_replay) checks_->forget_replay();
  if (RowChangeLog* log = store_.connection().row_changes()) {
    log->reader_state().reset();
    log->pricing_state().reset();
  }
  // Every other connection's kept replay too (a backup's, a copy's).
  forget_price_replay_bases();
}

StorageStatus ProfileHandle::first_read_and_archive_check() {
  BW_TRY(auto first, read_profile_snapshot());
  const Document& document = first.snapshot.document;
  archive_->bind_store(&store_);
  return archive_->check(store_, document.identity, document.provider_price_journal_head,
                         first.snapshot.generation);
}

StorageResult<ProfileHandle> ProfileHandle::open_store(CustomerDatabase store, ProfileAdmission admission,
                                                     AdmissionCheck layout_check) {
  return open_store(std::move(store), std::move(admission), std::move(layout_check), profile_load_checks());
}

StorageResult<ProfileHandle> ProfileHandle::open_store(CustomerDatabase store, ProfileAdmission admission,
                                                     AdmissionCheck layout_check, ProfileLoadChecks checks) {
  return admit(AdmissionKind::OpenedStore, std::move(store), std::move(admission), std::move(layout_check),
               std::move(checks), {});
}

StorageResult<ProfileHandle> ProfileHandle::admit(AdmissionKind kind, CustomerDatabase store,
                                                ProfileAdmission admission, AdmissionCheck kind_check) {
  return admit(kind, std::move(store), std::move(admission), std::move(kind_check), profile_load_checks(), {});
}

StorageResult<ProfileHandle> ProfileHandle::admit(AdmissionKind kind, CustomerDatabase store,
                                                ProfileAdmission admission, AdmissionCheck kind_check,
                                                ProfileLoadChecks checks, StoreFlagClear store_flag) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), std::move(kind_check), std::move(checks),
                       std::move(store_flag));
  BW_TRY_STATUS(handle.first_read_and_archive_check());
  return handle;
}

StorageResult<ProfileHandle> ProfileHandle::admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                              ProfileAdmission admission,
                                                              StoreAdmissionCheck kind_check) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), AdmissionCheck{}, profile_load_checks(), {});
  handle.store_check_ = std::move(kind_check);
  BW_TRY_STATUS(handle.first_read_and_archive_check());
  return handle;
}

StorageResult<ProfileHandle> ProfileHandle::admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                              ProfileAdmission admission,
                                                              StoreAdmissionCheck kind_check,
                                                              StoreFlagClear store_flag, ProfileLoadChecks checks) {
  ProfileHandle handle(kind, std::move(store), std::move(admission), AdmissionCheck{}, std::move(checks),
                       std::move(store_flag));
  handle.store_check_ = std::move(kind_check);
  BW_TRY_STATUS(handle.first_read_and_archive_check());
  return handle;
}

StorageStatus ProfileHandle::admission_check() {
  if (kind_ == AdmissionKind::OpenedStore) {
    BW_TRY_STATUS(recheck_customer_database(store_));
  }
  if (store_check_) return store_check_(store_);
  if (check_) return check_();
  return Ok<StorageError>();
}

void ProfileHandle::body_failed(const ProfileError& error) {
  known_generation_.reset();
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

void ProfileHandle::remember_generation(std::uint64_t generation) {
  known_generation_.reset();
  if (!usable_) return;
  // Read outside any transaction only: inside one, a later rollback could
  // undo what the mark was taken over.
  if (store_.connection().in_transaction()) return;
  auto mark = read_connection_change_mark(store_.connection());
  if (!mark) return;
  known_generation_ = KnownGeneration{*mark, generation};
}

StorageResult<ProfileState> ProfileHandle::checked_state_read() {
  auto state = run_admitted_body<ProfileState>(
      BodyFailureRule::Read, [](CustomerDatabase& store, const ProfileAdmission& admission,
                                const ProfileLoadChecks& checks) { return load_checked_state(store, admission, checks); });
  if (state) {
    remember_generation(state->snapshot.generation);
  } else {
    known_generation_.reset();
  }
  return state;
}

StorageResult<std::uint64_t> ProfileHandle::current_generation() {
  if (!usable_) return revoked();
  if (known_generation_ && !store_.connection().in_transaction()) {
    auto mark = read_connection_change_mark(store_.connection());
    if (mark && *mark == known_generation_->mark) return known_generation_->generation;
  }
  BW_TRY(auto state, read_profile_snapshot());
  return state.snapshot.generation;
}

StorageResult<ProfileState> ProfileHandle::read_profile_snapshot() {
  BW_TRY(auto state, checked_state_read());
  state.clear_executions();
  return state;
}

StorageResult<ProfileState> ProfileHandle::read_profile_state() { return checked_state_read(); }

StorageResult<ProfileState> ProfileHandle::commit_profile_mutation(std::uint64_t expected_generation,
                                                                    ProfileMutationStep mutation) {
  const ProfileMutationStep step = std::move(mutation);
  BW_TRY_STATUS(checked_state_read());
  if (!usable_) return revoked();
  auto committed = run_admitted_body<ProfileState>(
      BodyFailureRule::Write,
      [&](CustomerDatabase& store, const ProfileAdmission& admission, const ProfileLoadChecks& checks) {
        std::uint8_t admitted = 0;
        return commit_mutation(store, admission, expected_generation, admitted, step, checks);
      });
  if (committed) {
    remember_generation(committed->snapshot.generation);
  } else {
    known_generation_.reset();
  }
  return committed;
}

StorageResult<ProfileState> ProfileHandle::commit_profile_mutation(std::uint64_t expected_generation,
                                                                    ProfileMutation mutation) {
  return commit_profile_mutation(expected_generation, profile_mutation_step(std::move(mutation)));
}

StorageResult<OpenPriceExecution> ProfileHandle::find_open_price_execution(std::string_view execution_id) {
  BW_TRY(auto state, read_profile_state());
  for (const OpenPriceExecution& execution : state.executions()) {
    if (execution.execution_id() == execution_id) return execution;
  }
  return storage_error(ProfileError{ProfileErrorKind::Missing});
}

StorageResult<PriceExecutionList> ProfileHandle::load_open_price_executions() {
  BW_TRY(auto state, read_profile_state());
  return state.executions();
}

}  // namespace bw
