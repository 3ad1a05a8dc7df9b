#pragma once
// The worker's handle on an admitted profile. It remembers how the profile
// was admitted and runs that admission again before and after every read and
// every write. It fails closed: once a read, an admission check or a write
// outside the keep-usable kinds fails, the handle is unusable and every later
// call answers Revoked without touching the database.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "profile/mutation/profile_mutation.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/store/checked_profile_reads.h"
#include "profile/store/checked_profile_write.h"
#include "profile/store/customer_database.h"
#include "profile/store/profile_load_checks.h"
#include "profile/store/profile_snapshot.h"
#include "profile/store/storage_error.h"

namespace bw {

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

class ProfileHandle {
 public:
  // An opened store: the store's recheck, then `layout_check`, on both sides
  // of every body. The creating read is run once; the handle is handed out
  // only when it succeeds.
  static StorageResult<ProfileHandle> open_store(CustomerDatabase store, ProfileAdmission admission,
                                               AdmissionCheck layout_check,
                                               ProfileLoadChecks checks = profile_load_checks());
  // A store admitted by initialization, cutover or credential selection: its
  // kind's own check on both sides of every body.
  static StorageResult<ProfileHandle> admit(AdmissionKind kind, CustomerDatabase store, ProfileAdmission admission,
                                          AdmissionCheck kind_check,
                                          ProfileLoadChecks checks = profile_load_checks());

  ProfileHandle(ProfileHandle&&) noexcept = default;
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

  // The first execution whose id has the same bytes; Missing (the handle
  // stays usable) when none has.
  StorageResult<OpenPriceExecution> find_open_price_execution(std::string_view execution_id);
  StorageResult<std::vector<OpenPriceExecution>> load_open_price_executions();

  // The cached provider-nonce stores of the send reservations.
  std::optional<NonceStore>& nonce_store_a() { return nonce_store_a_; }
  std::optional<NonceStore>& nonce_store_b() { return nonce_store_b_; }

  // ---- Reads of one table under the handle's admission ----
  // The identity and user protection the profile was admitted with.
  const ProfileAdmission& admission() const { return admission_; }
  // Clears the usable flag for good: an operation's own step failed in a way
  // that withdraws trust in the handle.
  void revoke() { usable_ = false; }
  // Revoked on an unusable handle; admission, the checked read with
  // `reader`, admission again. A failure of the reader itself (the profile
  // was loaded and admitted) leaves the handle usable; every other failure
  // revokes it.
  template <class T>
  StorageResult<T> read_checked(const CheckedReader<T>& reader) {
    if (!usable_) return storage_error(ProfileError{ProfileErrorKind::Revoked});
    ReadFlags flags;
    auto read = [&]() -> StorageResult<T> {
      if (auto before = admission_check(); !before) return Err{before.error()};
      auto value = run_checked_read<T>(store_, admission_, flags, reader, checks_);
      if (!value) return storage_error(value.error());
      flags.admitted = 0;  // a failure from here on is the admission's
      if (auto after = admission_check(); !after) return Err{after.error()};
      return std::move(*value);
    }();
    if (!read && flags.admitted == 0) usable_ = false;
    return read;
  }

 private:
  ProfileHandle(AdmissionKind kind, CustomerDatabase store, ProfileAdmission admission, AdmissionCheck check,
                ProfileLoadChecks checks)
      : kind_(kind), store_(std::move(store)), admission_(std::move(admission)), check_(std::move(check)),
        checks_(std::move(checks)) {}

  StorageStatus admission_check();
  StorageResult<ProfileState> checked_state_read();

  AdmissionKind kind_;
  CustomerDatabase store_;
  ProfileAdmission admission_;
  AdmissionCheck check_;
  ProfileLoadChecks checks_;
  std::optional<NonceStore> nonce_store_a_;
  std::optional<NonceStore> nonce_store_b_;
  bool usable_ = true;
};

// Whether a failed write leaves the handle usable: a Profile error of one of
// the kinds that say nothing against the store itself.
bool write_failure_keeps_handle(const StorageError& error) noexcept;

}  // namespace bw
