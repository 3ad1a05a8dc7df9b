#pragma once
// The verified reads of the profile: no transaction (the exclusive lock and
// whole-transaction writes make a read between writes consistent), yet the
// same checks as a write: the lock confirmed, the earlier-schema guard, the
// whole profile loaded and verified, the installation binding re-checked,
// then the reader. Database, Io and InUse withdraw the store's trust.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pricing/pending.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/profile_error.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// The caller's flags: `admitted` is set once the profile is loaded and its
// binding holds; `completed` then says whether the reader itself succeeded
// (a read that fails before the reader leaves it as it was).
struct ReadFlags {
  std::uint8_t admitted = 0;
  std::uint8_t completed = 0;
};

template <class T>
using CheckedReader =
    std::function<ProfileResult<T>(SqliteConnection&, const ProfileState&, const InstallationVerifier&)>;

// The frame itself; every checked read below is this frame with a reader.
ProfileResult<ProfileState> load_checked_state(CustomerDatabase& database, const ProfileAdmission& admission,
                                               const ProfileLoadChecks& checks = profile_load_checks());

template <class T>
ProfileResult<T> run_checked_read(CustomerDatabase& database, const ProfileAdmission& admission, ReadFlags& flags,
                                  const CheckedReader<T>& reader,
                                  const ProfileLoadChecks& checks = profile_load_checks()) {
  BW_TRY(auto state, load_checked_state(database, admission, checks));
  flags.admitted = 1;
  auto verifier = load_installation_verifier(state.snapshot.document.identity);
  ProfileResult<T> read = verifier ? reader(database.connection(), state, *verifier) : Err{verifier.error()};
  flags.completed = read ? 1 : 0;
  if (!read) distrust_on_failure(database, read.error());
  return read;
}

}  // namespace bw
