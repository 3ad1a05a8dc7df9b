#include "profile/operations/automation/history_index_operation.h"

#include "profile/automation/native_schema.h"
#include "profile/automation_history/history_index_install.h"
#include "profile/handle/profile_handle.h"
#include "profile/safety_copy/profile_image.h"
#include "profile/store/verified_profile_load.h"

namespace bw {
namespace {

ProfileResult<std::optional<std::string>> install_body(ProfileAccess& access, std::int64_t now,
                                                       const PacingClock& clock) {
  CustomerDatabase& database = access.database();
  if (now < 1) {
    // The index already there answers nothing whatever the time; only an
    // install that would write needs it.
    if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
    auto present = ensure_history_terminal_order_index(database.connection());
    if (!present) {
      distrust_on_failure(database, present.error());
      return Err{present.error()};
    }
    if (*present) return std::optional<std::string>{};
    return profile_error(ProfileErrorKind::Corrupt);
  }
  // The profile compared around the change is the verified one, as stored.
  const VerifiedProfileLoad load = [&access](SqliteConnection& connection) -> ProfileResult<ProfileImage> {
    auto verified = load_verified_profile_snapshot(connection, access.admission().binding, access.load_checks());
    if (!verified) return Err{verified.error()};
    return read_profile_image(connection);
  };
  return install_history_terminal_order_index(database, load, static_cast<std::uint64_t>(now), clock);
}

}  // namespace

StoreResult<std::optional<std::string>> install_automation_history_index(ProfileAccess& access, std::int64_t now,
                                                                         const PacingClock& clock) {
  if (!access.usable()) return store_error(ProfileError{ProfileErrorKind::Revoked});
  auto installed = [&]() -> StoreResult<std::optional<std::string>> {
    if (auto before = access.admission_check(); !before) return Err{before.error()};
    auto body = install_body(access, now, clock);
    if (!body) {
      access.body_failed(body.error());
      return store_error(body.error());
    }
    if (auto after = access.admission_check(); !after) return Err{after.error()};
    return std::move(*body);
  }();
  if (!installed && !write_failure_keeps_handle(installed.error())) access.revoke();
  return installed;
}

}  // namespace bw
