#pragma once
// The journal's room as reads of the open profile: what the live journal
// holds against its lifetime limits, and whether a new road still fits
// (road_room.h). A road that does not fit is refused with LimitReached
// naming the limit, before anything of it is stored or sent.

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/tables/road_room.h"

namespace bw {

StorageResult<PriceJournalUsage> read_price_journal_usage(ProfileHandle& handle);

StorageStatus check_price_road_room(ProfileHandle& handle, PriceRoadStart start);

}  // namespace bw
