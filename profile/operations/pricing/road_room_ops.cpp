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
  auto usage = read_price_journal_usage(handle);
  if (!usage) return Err{usage.error()};
  if (auto room = check_road_room(*usage, start); !room) return storage_error(room.error());
  return Ok<StorageError>();
}

}  // namespace bw
