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

#include "profile/operations/automation/profile_access.h"

namespace bw {

template <class T>
using AutomationReader = std::function<ProfileResult<T>(SqliteConnection&, std::uint64_t generation)>;

enum class SnapshotBodyLoad : std::uint8_t { VerifiedProfile, None };

namespace read_forms_detail {

// The bodies' steps before the reader; each returns the verified generation
// (0 when the snapshot form loads nothing).
ProfileResult<std::uint64_t> full_form_admit(ProfileAccess& access);
ProfileResult<std::uint64_t> snapshot_form_admit(ProfileAccess& access, SnapshotBodyLoad load);
void reader_failed(ProfileAccess& access, const ProfileError& error);
Err<StoreError> revoked();

}  // namespace read_forms_detail

template <class T>
StoreResult<T> run_full_form_read(ProfileAccess& access, const AutomationReader<T>& reader) {
  namespace d = read_forms_detail;
  if (!access.usable()) return d::revoked();
  bool reader_reached = false;
  auto read = [&]() -> StoreResult<T> {
    if (auto before = access.admission_check(); !before) return Err{before.error()};
    auto generation = d::full_form_admit(access);
    if (!generation) return store_error(generation.error());
    reader_reached = true;
    auto value = reader(access.database().connection(), *generation);
    if (!value) {
      d::reader_failed(access, value.error());
      return store_error(value.error());
    }
    reader_reached = false;
    if (auto after = access.admission_check(); !after) return Err{after.error()};
    return std::move(*value);
  }();
  if (!read && !reader_reached) access.revoke();
  return read;
}

template <class T>
StoreResult<T> run_snapshot_form_read(ProfileAccess& access, SnapshotBodyLoad load,
                                      const AutomationReader<T>& reader) {
  namespace d = read_forms_detail;
  if (auto first = access.read_profile_snapshot(); !first) return Err{first.error()};
  if (!access.usable()) return d::revoked();
  if (auto before = access.admission_check(); !before) return Err{before.error()};
  auto generation = d::snapshot_form_admit(access, load);
  if (!generation) return store_error(generation.error());
  auto value = reader(access.database().connection(), *generation);
  if (!value) {
    d::reader_failed(access, value.error());
    return store_error(value.error());
  }
  if (auto after = access.admission_check(); !after) return Err{after.error()};
  return std::move(*value);
}

}  // namespace bw
