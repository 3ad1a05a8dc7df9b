#include "profile/operations/archive_history/sealed_history_check.h"

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/archive/archive_open_state.h"

namespace bw {

bool settle_sealed_history_check(ProfileHandle& handle) {
  ArchiveOpenState& archive = handle.archive();
  // What the thread knows now, its listing of the folder included.
  (void)archive.report_so_far();
  if (archive.wants_store()) {
    // A failure leaves the rest for the next tick; the handle is the
    // admission's to judge.
    (void)handle.run_admitted_body<bool>(
        BodyFailureRule::Keep,
        [&](CustomerDatabase&, const ProfileAdmission&, const ProfileLoadChecks&) -> ProfileResult<bool> {
          BW_TRY_STATUS(handle.archive().continue_with_store());
          return true;
        });
  }
  return handle.archive().settle_digest_check();
}

}  // namespace bw
