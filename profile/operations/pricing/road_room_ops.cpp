#include "profile/operations/pricing/road_room_ops.h"

#include "profile/operations/pricing/table_reads.h"

namespace bw {

StorageResult<PriceJournalUsage> read_price_journal_usage(ProfileHandle& handle) {
  return read_table<PriceJournalUsage>(
      handle, [](SqliteConnection& db, const ProfileState&, const InstallationVerifier&) {
        return read_price_journal_usage(db);
      });
}

StorageStatus check_price_road_room(ProfileHandle& handle, PriceRoadStart start) {
  BW_TRY(auto usage, read_price_journal_usage(handle));
  BW_TRY_STATUS_AS(storage_error, check_road_room(usage, start));
  return Ok<StorageError>();
}

}  // namespace bw
