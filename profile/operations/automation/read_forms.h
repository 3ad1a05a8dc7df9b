#pragma once
// The two forms in which every automation read runs on the handle.
//
// Full form: Revoked on an unusable handle; admission; the checked body
// (lock confirmed, earlier-schema pricing refused, the whole profile loaded
// and verified, the installation binding checked) and then the reader with
// the verified generation; admission again. A failure revokes the handle
// unless the reader itself was reached and failed.
//
// Snapshot form: first the handle's own snapshot read (its failure has
// revoked the handle); then admission, the lock confirmed, the profile
// loaded and verified unless the reader needs none, the reader, admission
// again. Failures after the snapshot read leave the usable flag alone.
//
// In both, Database, Io and InUse withdraw the connection's trust.

#include <cstdint>
#include <functional>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_load_checks.h"

namespace bw {

template <class T>
using AutomationReader = std::function<ProfileResult<T>(SqliteConnection&, std::uint64_t generation)>;

enum class SnapshotBodyLoad : std::uint8_t { VerifiedProfile, None };

namespace read_forms_detail {

// The bodies' steps before the reader; each returns the verified generation
// (0 when the snapshot form loads nothing).
ProfileResult<std::uint64_t> full_form_admit(CustomerDatabase& store, const ProfileAdmission& admission,
                                             const ProfileLoadChecks& checks);
ProfileResult<std::uint64_t> snapshot_form_admit(CustomerDatabase& store, const ProfileAdmission& admission,
                                                 const ProfileLoadChecks& checks, SnapshotBodyLoad load);
// The verified snapshot read before the snapshot form's body, its state
// dropped.
StorageStatus snapshot_form_first_read(ProfileHandle& handle);

}  // namespace read_forms_detail

template <class T>
StorageResult<T> run_full_form_read(ProfileHandle& handle, const AutomationReader<T>& reader) {
  bool reader_failed = false;
  auto read = handle.run_admitted_body<T>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& store, const ProfileAdmission& admission, const ProfileLoadChecks& checks)
          -> ProfileResult<T> {
        BW_TRY(auto generation, read_forms_detail::full_form_admit(store, admission, checks));
        auto value = reader(store.connection(), generation);
        reader_failed = !value;
        return value;
      });
  if (!read && !reader_failed) handle.revoke();
  return read;
}

template <class T>
StorageResult<T> run_snapshot_form_read(ProfileHandle& handle, SnapshotBodyLoad load,
                                      const AutomationReader<T>& reader) {
  BW_TRY_STATUS(read_forms_detail::snapshot_form_first_read(handle));
  return handle.run_admitted_body<T>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& store, const ProfileAdmission& admission, const ProfileLoadChecks& checks)
          -> ProfileResult<T> {
        BW_TRY(auto generation, read_forms_detail::snapshot_form_admit(store, admission, checks, load));
        return reader(store.connection(), generation);
      });
}

}  // namespace bw
