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
  auto pages = pragma_count(live, "PRAGMA page_count");
  if (!pages) return Err{pages.error()};
  reclaimed.pages_before = reclaimed.pages_after = *pages;
  auto free_pages = pragma_count(live, "PRAGMA freelist_count");
  if (!free_pages) return Err{free_pages.error()};
  if (*free_pages == 0) return reclaimed;
  auto mode = pragma_integer(live, "PRAGMA auto_vacuum");
  if (!mode) return Err{mode.error()};
  if (*mode == kIncrementalAutoVacuum) {
    // It yields a row for each page it frees.
    auto use = live.statement("PRAGMA incremental_vacuum");
    if (!use) return Err{use.error()};
    for (;;) {
      auto more = use->step();
      if (!more) return Err{more.error()};
      if (!*more) break;
    }
  } else {
    // The mode takes effect with the VACUUM that follows; from then on the
    // free pages of every later rotation go back in place.
    if (auto set = live.execute("PRAGMA auto_vacuum=INCREMENTAL"); !set) return Err{set.error()};
    fault_point("live_space.before_vacuum");
    if (auto ran = live.execute("VACUUM"); !ran) return Err{ran.error()};
  }
  fault_point("live_space.reclaimed");
  auto after = pragma_count(live, "PRAGMA page_count");
  if (!after) return Err{after.error()};
  reclaimed.pages_after = *after;
  return reclaimed;
}

}  // namespace bw
