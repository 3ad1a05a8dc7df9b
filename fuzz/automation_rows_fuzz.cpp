// The automation store's readers of stored rows, on any database file: the
// history index check, every anchor read, the anchor-set digest with and
// without a bound, the recheck of every relation's rows against its anchor,
// the row-state readers, the scope membership query and the checked reads of
// the head, the policies and a review. The input is written
// to a private file and opened read-write; the readers must refuse, never
// crash or accept an anchor set that does not verify.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/database_file.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/store/schema/native_schema.h"
#include "profile/tests/store/anchors/anchor_check_support.h"

namespace {

void read_everything(bw::SqliteConnection& db) {
  (void)bw::ensure_history_terminal_order_index(db);
  for (bw::AnchorRelation relation : bw::kAnchorRelationsInCreationOrder) {
    (void)bw::read_open_anchor(db, relation);
    (void)bw::recompute_anchor_totals(db, relation);
  }
  (void)bw::pricing_anchor_from_rows(db);
  (void)bw::verify_anchors_against_rows(db);
  auto unbounded = bw::anchor_set_digest(db, std::nullopt);
  auto bounded = bw::anchor_set_digest(db, 1);
  // A bound only refuses: whatever passes under it gives the same digest.
  if (unbounded && bounded && *unbounded != *bounded) std::abort();
  (void)bw::verify_anchor_set(db, 1);
  const std::string digest(64, '0');
  (void)bw::bounds_row_state(db, digest, "1", "BTC");
  (void)bw::cycle_row_state(db, "c");
  (void)bw::scope_member_row_state(db, digest, 0);
  (void)bw::policy_row_state(db, digest, 1);
  (void)bw::result_row_state(db, "e");
  (void)bw::review_row_state(db, "r");
  (void)bw::review_attempt_row_state(db, 1);
  (void)bw::history_row_state(db, 1);
  (void)bw::scope_member_exists(db, digest, "1");
  auto head = bw::read_automation_head(db);
  if (head && head->policy_digest) (void)bw::read_automation_policy(db, 1u << 20, *head->policy_digest);
  (void)bw::latest_automation_policy_digest(db, 1u << 20);
  (void)bw::read_automation_review(db, 1u << 20, "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw::fuzz::with_database(data, size, [](bw::SqliteConnection& db) { read_everything(db); });
  return 0;
}
