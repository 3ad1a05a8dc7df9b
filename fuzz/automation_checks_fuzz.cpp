// The cycle, result and history reads and the native table integrity check,
// on any database file: the check at several generations, the head's
// active cycle and its results, every stored cycle with its one result, unresolved pages
// followed to their end and the newest history row. The input is written to
// a private file and opened read-write; the readers must refuse, never
// crash, and a store that passes the check at a generation passes it at
// every larger one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/database_file.h"
#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/native_integrity.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/operations/automation/handle_automation_reads.h"

namespace {

constexpr std::uint64_t kBound = 1u << 20;

std::vector<std::string> stored_cycle_ids(bw::SqliteConnection& db) {
  std::vector<std::string> ids;
  auto use = db.statement("SELECT cycle_id FROM bw_native_automation_cycles ORDER BY rowid LIMIT 8");
  if (!use) return ids;
  for (;;) {
    auto row = use->step();
    if (!row || !*row) break;
    auto id = use->text_column(0);
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

void read_everything(bw::SqliteConnection& db) {
  bool passed = false;
  for (std::uint64_t generation : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5}, kBound}) {
    const bool passes = bw::verify_native_table_integrity(db, generation).ok();
    if (passed && !passes) std::abort();
    passed = passed || passes;
  }
  (void)bw::check_result_generations(db, kBound);
  for (const std::string& cycle_id : stored_cycle_ids(db)) {
    (void)bw::read_automation_cycle(db, kBound, cycle_id);
    (void)bw::list_cycle_automation_results(db, kBound, cycle_id);
    (void)bw::check_cycle_results(db, kBound, cycle_id);
    (void)bw::read_cycle_result(db, kBound, cycle_id);
  }
  std::optional<std::string> after;
  for (int page = 0; page < 16; ++page) {
    auto listed = bw::list_unresolved_automation_results(db, kBound, after, 2);
    if (!listed || !listed->next_after) break;
    // A cursor only moves forward.
    if (after && !(*after < *listed->next_after)) std::abort();
    after = listed->next_after;
  }
  (void)bw::latest_automation_history(db, kBound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bw::fuzz::with_database(data, size, [](bw::SqliteConnection& db) { read_everything(db); });
  return 0;
}
