// The history lists read from the open profile's verified journals.

#include "app/worker/history_views.h"

#include "app/interfaces/no_profile_views.h"
#include "app/presentation/history_view.h"
#include "app/presentation/profile_history_source.h"

namespace bw {

StorageStatus HistoryViews::build_history_view(HistoryState& view, const HistoryReadings& readings,
                                               ProfileHandle& profile, std::uint8_t kind) {
  if (kind > static_cast<std::uint8_t>(HistoryLoadKind::MoreActivity)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  ProfileHistorySource source(profile);
  const SharedStatus shared = readings.shared_status->copy().value_or(build_no_profile_account_view());
  bw::build_history_view(view, source, static_cast<HistoryLoadKind>(kind), shared, readings.pricing_view,
                         describe_owner_view_or_default(readings.owner_view));
  return Ok<StorageError>();
}

}  // namespace bw
