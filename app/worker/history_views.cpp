// The history lists read from the open profile's verified journals.

#include "app/worker/history_views.h"

#include "app/interfaces/no_profile_views.h"
#include "app/presentation/history_view.h"
#include "app/presentation/profile_history_source.h"

namespace bw {

StorageStatus HistoryViews::build_history_view(ProfileWorker& worker, ProfileHandle& profile,
                                               std::uint8_t kind) {
  if (kind > static_cast<std::uint8_t>(HistoryLoadKind::MoreActivity)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  ProfileHistorySource source(profile);
  const SharedStatus shared = worker.shared_status->copy().value_or(build_no_profile_account_view());
  bw::build_history_view(worker.history_view, source, static_cast<HistoryLoadKind>(kind), shared,
                         worker.pricing_view, describe_owner_view_or_default(*worker.owner_view));
  return Ok<StorageError>();
}

}  // namespace bw
