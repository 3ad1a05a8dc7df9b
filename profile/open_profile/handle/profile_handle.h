#pragma once
// The worker's handle on an admitted profile. It remembers how the profile
// was admitted and runs that admission again before and after every read and
// every write. It fails closed: once a read, an admission check or a write
// outside the keep-usable kinds fails, the handle is unusable and every later
// call answers Revoked without touching the database.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credentials/credential_document.h"
#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_mutation_step.h"
#include "profile/open_profile/mutation/profile_mutation_kinds.h"
#include "profile/sqlite/connection_change_mark.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// Named here only: the records they carry are their users' concern, so that
// a change to one aggregate's records rebuilds only the code that reads them.
struct ProfileState;
struct ProfileLoadChecks;
struct OpenPriceExecution;
class PriceExecutionList;
struct NonceStoreCache;
class ArchiveOpenState;

// The stored discriminant of each admission kind.
enum class AdmissionKind : std::uint8_t {
  OpenedStore = 0,
  CommittedCutover = 1,
  NativeAdmission = 2,
  CredentialState = 3,
};

// A check run on both sides of every body; for an opened store, the layout's
// bound files and folder.
using AdmissionCheck = std::function<StorageStatus()>;

// Clears the own usable flag of a committed-cutover or native-admission
// store; run when a body on it fails with Database, Io, InUse or Revoked.
using StoreFlagClear = std::function<void()>;

// What a failure of a body run with run_admitted_body leaves of the handle.
enum class BodyFailureRule : std::uint8_t {
  Read,   // every failure but a full disk revokes the handle
  Write,  // failures outside write_failure_keeps_handle revoke it
  Keep,   // the usable flag is left alone; the caller decides
};

// A body under the handle's admission: the kind's connection, the admitted
// identity and the load checks.
template <class T>
using HandleBody =
    std::function<ProfileResult<T>(CustomerDatabase&, const ProfileAdmission&, const ProfileLoadChecks&)>;

class ProfileHandle {
 public:
  // An opened store: the store's recheck, then `layout_check`, on both sides
  // of every body. The creating read is run once; the handle is handed out
  // only when it succeeds.
  // Without `checks`, the load checks of this build.
  static StorageResult<ProfileHandle> open_store(CustomerDatabase store, ProfileAdmission admission,
                                               AdmissionCheck layout_check);
  static StorageResult<ProfileHandle> open_store(CustomerDatabase store, ProfileAdmission admission,
                                               AdmissionCheck layout_check, ProfileLoadChecks checks);
  // A store admitted by initialization, cutover or credential selection: its
  // kind's own check on both sides of every body.
  // `store_flag` is the store's own usable flag of kinds 1 and 2.
  static StorageResult<ProfileHandle> admit(AdmissionKind kind, CustomerDatabase store, ProfileAdmission admission,
                                          AdmissionCheck kind_check);
  static StorageResult<ProfileHandle> admit(AdmissionKind kind, CustomerDatabase store, ProfileAdmission admission,
                                          AdmissionCheck kind_check, ProfileLoadChecks checks,
                                          StoreFlagClear store_flag);

  ProfileHandle(ProfileHandle&&) noexcept;
  ~ProfileHandle();
  ProfileHandle& operator=(ProfileHandle&&) = delete;
  ProfileHandle(const ProfileHandle&) = delete;
  ProfileHandle& operator=(const ProfileHandle&) = delete;

  AdmissionKind kind() const { return kind_; }
  bool usable() const { return usable_; }

  // The verified state without its executions.
  StorageResult<ProfileState> read_profile_snapshot();
  StorageResult<ProfileState> read_profile_state();
  // The mutation step is consumed in every case. Conflict, Overflow and the
  // other keep-usable kinds leave the handle usable; every other failure
  // does not.
  StorageResult<ProfileState> commit_profile_mutation(std::uint64_t expected_generation,
                                                    ProfileMutationStep mutation);
  // One ProfileMutation applied in the same frame (profile_mutation_step).
  StorageResult<ProfileState> commit_profile_mutation(std::uint64_t expected_generation, ProfileMutation mutation);

  // The store generation a caller passes to its next write: that of the
  // state this handle last verified, while the connection proves that
  // nothing has changed since (the same change mark: no row written on it,
  // no commit by another connection, the same schema); otherwise what
  // read_profile_snapshot reads, with its checks and its failures.
  StorageResult<std::uint64_t> current_generation();

  // The first execution whose id has the same bytes; Missing (the handle
  // stays usable) when none has.
  StorageResult<OpenPriceExecution> find_open_price_execution(std::string_view execution_id);
  StorageResult<PriceExecutionList> load_open_price_executions();

  // The provider-nonce stores the send reservations keep open on this
  // profile (profile/nonce_store/nonce_store_cache.h).
  NonceStoreCache& nonce_stores();

  // The bodies of the operations built on the handle (profile/operations/).
  // run_admitted_body: Revoked on an unusable handle; the kind's admission
  // check; the body; the check again; a value read before a failing
  // after-check is dropped. A body's failure is reported to body_failed
  // first; `rule` says what a failure leaves of the usable flag.
  template <class T>
  StorageResult<T> run_admitted_body(BodyFailureRule rule, const HandleBody<T>& body);
  // The kind's admission check alone, as run on both sides of every body.
  StorageStatus check_admission() { return admission_check(); }
  // A body failed: Database, Io and InUse withdraw the connection's trust;
  // on a committed-cutover or native-admission store those and Revoked also
  // clear that store's own usable flag.
  void body_failed(const ProfileError& error);
  // Clears the usable flag for good.
  void revoke();
  // The connection and identity the bodies run on, for the operations that
  // inspect them after a body (tests of the connection's trust).
  CustomerDatabase& store() { return store_; }
  const ProfileAdmission& admission() const { return admission_; }
  // What every later read's snapshot names as the profile's account and its
  // service's issuer: the signed-in session's, known only once the session
  // kept in this profile is running; empty while nobody is signed in.
  void set_snapshot_context(ProfileSnapshotContext context) { admission_.context = std::move(context); }
  // The next read verifies every row again, from the file: what a kept
  // replay or a continued one cannot see (bytes changed beneath SQLite) is
  // found there. For the worker to call while the profile is idle.
  void forget_kept_replays();
  // What the open found of the sealed segments and keeps of them between
  // calls (profile/price_journal/archive/archive_open_state.h): its report,
  // the digest check still running, and the segments History opened. The
  // kept segments are dropped with the kept replays and on revocation.
  ArchiveOpenState& archive();

  // The selected credentials as a migrated profile's own admission keeps
  // them: the credentials file a committed cutover recorded, or a native
  // admission's credential layout. Set by those admissions; empty for the
  // other kinds, whose opener hands the reader out beside the handle.
  using RecordedCredentials = std::function<StorageResult<CredentialDocument>()>;
  void set_recorded_credentials(RecordedCredentials read) { recorded_credentials_ = std::move(read); }
  const RecordedCredentials& recorded_credentials() const { return recorded_credentials_; }

  // A store admitted by a check that needs the store the handle holds (the
  // credential state of a natively initialized profile): run on both sides
  // of every body with that store.
  using StoreAdmissionCheck = std::function<StorageStatus(CustomerDatabase&)>;
  static StorageResult<ProfileHandle> admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                          ProfileAdmission admission, StoreAdmissionCheck kind_check);

  // The same for a checked store with its own usable flag (a committed
  // cutover, a native admission): `store_flag` runs when a body on it fails
  // with Database, Io, InUse or Revoked.
  static StorageResult<ProfileHandle> admit_checked_store(AdmissionKind kind, CustomerDatabase store,
                                                          ProfileAdmission admission, StoreAdmissionCheck kind_check,
                                                          StoreFlagClear store_flag, ProfileLoadChecks checks);

 private:
  ProfileHandle(AdmissionKind kind, CustomerDatabase store, ProfileAdmission admission, AdmissionCheck check,
                ProfileLoadChecks checks, StoreFlagClear store_flag);

  StorageStatus admission_check();
  // The first read and the segments' open check of a new handle.
  StorageStatus first_read_and_archive_check();
  StorageResult<ProfileState> checked_state_read();
  // Remembers `generation` as the file's, under the connection's mark now.
  void remember_generation(std::uint64_t generation);

  struct KnownGeneration {
    ConnectionChangeMark mark;
    std::uint64_t generation = 0;
  };

  AdmissionKind kind_;
  CustomerDatabase store_;
  ProfileAdmission admission_;
  AdmissionCheck check_;
  // Held by pointer so that this header needs none of the records they read.
  std::unique_ptr<const ProfileLoadChecks> checks_;
  StoreFlagClear store_flag_;
  std::unique_ptr<NonceStoreCache> nonce_stores_;
  bool usable_ = true;
  StoreAdmissionCheck store_check_;
  RecordedCredentials recorded_credentials_;
  std::optional<KnownGeneration> known_generation_;
  std::unique_ptr<ArchiveOpenState> archive_;
};

// Whether a failed write leaves the handle usable: a Profile error of one of
// the kinds that say nothing against the store itself.
bool write_failure_keeps_handle(const StorageError& error) noexcept;

template <class T>
StorageResult<T> ProfileHandle::run_admitted_body(BodyFailureRule rule, const HandleBody<T>& body) {
  if (!usable_) return storage_error(ProfileError{ProfileErrorKind::Revoked});
  auto run = [&]() -> StorageResult<T> {
    BW_TRY_STATUS(admission_check());
    auto value = body(store_, admission_, *checks_);
    if (!value) {
      body_failed(value.error());
      return storage_error(value.error());
    }
    BW_TRY_STATUS(admission_check());
    return std::move(*value);
  }();
  if (!run) {
    // A disk without room refuses a read's temporary files too; that says
    // nothing against the store.
    if (rule == BodyFailureRule::Read && !is_disk_full(run.error())) usable_ = false;
    if (rule == BodyFailureRule::Write && !write_failure_keeps_handle(run.error())) usable_ = false;
  }
  return run;
}

}  // namespace bw
