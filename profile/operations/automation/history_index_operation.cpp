/*
 * Installs the history order index inside the handle's admitted body, under the failure rule for
 * writes. install_body either reports on the index alone, when now is below 1, or gives the
 * installer a load callback that yields the profile's image.
 */
#include "profile/operations/automation/history_index_operation.h"

#include "profile/automation/history/history_index_install.h"
#include "profile/automation/safety_copy/profile_image.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/schema/native_schema.h"

namespace bw {
namespace {

ProfileResult<std::optional<std::string>> install_body(CustomerDatabase& database, const ProfileAdmission& admission,
                                                       const ProfileLoadChecks& checks, std::int64_t now,
                                                       const Clock& clock) {
  if (now < 1) {
    // The index already there answers nothing whatever the time; only an
    // install that would write needs it.
    BW_TRY_STATUS(confirm_exclusive_lock(database));
    // A present index gives an empty optional, the same answer as a full install that had nothing
    // to do.
    BW_TRY(auto present, ensure_history_terminal_order_index(database.connection()));
    if (present) return std::optional<std::string>{};
    return profile_error(ProfileErrorKind::Corrupt);
  }
  // The profile compared around the change is the verified one, as stored.
  const VerifiedProfileLoad load = [&](SqliteConnection& connection) -> ProfileResult<ProfileImage> {
    // Verification runs first on the same connection, so a profile that fails it yields an error
    // and no image to compare.
    BW_TRY_STATUS(load_verified_profile_snapshot(connection, admission.binding, admission.context, checks));
    return read_profile_image(connection);
  };
  // now is at least 1 here, so the cast to unsigned can't wrap a negative time into a huge one.
  return install_history_terminal_order_index(database, load, static_cast<std::uint64_t>(now), clock);
}

}  // namespace

StorageResult<std::optional<std::string>> install_automation_history_index(ProfileHandle& handle, std::int64_t now,
                                                                         const Clock& clock) {
  return handle.run_admitted_body<std::optional<std::string>>(
      BodyFailureRule::Write,
      [&](CustomerDatabase& store, const ProfileAdmission& admission, const ProfileLoadChecks& checks) {
        return install_body(store, admission, checks, now, clock);
      });
}

}  // namespace bw
