#include "profile/operations/archive_space/live_space_reclaim.h"

#include "profile/sqlite/first_row.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// SQLite's value of PRAGMA auto_vacuum for INCREMENTAL.
constexpr std::int64_t kIncrementalAutoVacuum = 2;

}  // namespace

ProfileResult<ReclaimedSpace> reclaim_live_space(SqliteConnection& live) {
  if (live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  ReclaimedSpace reclaimed;
  BW_TRY(auto pages, pragma_count(live, "PRAGMA page_count"));
  reclaimed.pages_before = reclaimed.pages_after = pages;
  BW_TRY(auto free_pages, pragma_count(live, "PRAGMA freelist_count"));
  if (free_pages == 0) return reclaimed;
  BW_TRY(auto mode, pragma_integer(live, "PRAGMA auto_vacuum"));
  if (mode == kIncrementalAutoVacuum) {
    // It yields a row for each page it frees.
    BW_TRY(auto use, live.statement("PRAGMA incremental_vacuum"));
    for (;;) {
      BW_TRY(auto more, use.step());
      if (!more) break;
    }
  } else {
    // The mode takes effect with the VACUUM that follows; from then on the
    // free pages of every later rotation go back in place.
    BW_TRY_STATUS(live.execute("PRAGMA auto_vacuum=INCREMENTAL"));
    fault_point("live_space.before_vacuum");
    BW_TRY_STATUS(live.execute("VACUUM"));
  }
  fault_point("live_space.reclaimed");
  BW_TRY(auto after, pragma_count(live, "PRAGMA page_count"));
  reclaimed.pages_after = after;
  return reclaimed;
}

}  // namespace bw
