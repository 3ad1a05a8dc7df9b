// Random sequences of changes to the price tables, each followed by the
// replay a profile connection runs (its kept replay, the state continued
// from the rows changed since, the process memo) and by a full replay on a
// fresh connection with empty memos: both must give the same error kind or
// the same executions, field by field. Each input byte is one step: whole
// executions appended and committed, appended and replayed then rolled
// back, a byte of an execution cell or of a journal row changed, a row
// removed, or the head rolled back to an earlier one.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/sealed_history/terminal_journal_fixture.h"
#include "core/util/sodium_init.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/price_executions_compare.h"
#include "fuzz/price_store_scratch.h"
#include "profile/price_journal/tables/price_replay_continuity.h"
#include "profile/price_journal/tables/price_replay_memo.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "testing/test_keys.h"

namespace {

using namespace bw;

using fuzz::check_same;
using fuzz::seen_of;
using Seen = fuzz::SeenExecutions;

// A byte of a stored cell or row set to '!', at a place the input chooses.
constexpr const char* kChangeCell =
    "UPDATE bw_provider_price_executions SET prepared=CAST(substr(prepared,1,?1)||X'21'||"
    "substr(prepared,?1+2) AS BLOB) WHERE rowid=(SELECT rowid FROM bw_provider_price_executions "
    "ORDER BY rowid LIMIT 1 OFFSET ?2)";
constexpr const char* kChangeEntry =
    "UPDATE bw_provider_price_journal SET entry=CAST(substr(entry,1,?1)||X'21'||substr(entry,?1+2) AS BLOB) "
    "WHERE sequence=(SELECT sequence FROM bw_provider_price_journal ORDER BY sequence LIMIT 1 OFFSET ?2)";
constexpr const char* kRemoveRow =
    "DELETE FROM bw_provider_price_executions WHERE rowid=(SELECT max(rowid) FROM bw_provider_price_executions)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 24) return 0;  // each append signs a whole road
  bw::ensure_sodium();
  static const IdentityBinding identity = derive_identity_binding(testing::installation_key().public_key());
  const fuzz::ScratchStoreFile file("/tmp/bw-price-replay-fuzz-XXXXXX");
  if (!file.ok()) return 0;
  const std::string& path = file.path();
  {
    auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
    FUZZ_CHECK(db.ok());
    JournalHead head = journal_test::genesis(0);
    std::uint64_t generation = 1;
    fuzz::start_price_store(*db, identity, head, generation, 1);
    std::vector<JournalHead> earlier{head};
    PriceReplayContinuity continuity;
    int appended = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t step = data[i];
      const std::int64_t where = step >> 3;
      switch (step % 6) {
        case 0:
        case 1: {
          const JournalHead before = head;
          const std::uint64_t before_generation = generation;
          FUZZ_CHECK(db->execute("BEGIN IMMEDIATE").ok());
          const auto form = step % 2 == 0 ? bench_fixture::TerminalForm::Settled
                                          : bench_fixture::TerminalForm::AuthorityNotSent;
          const std::string added = bench_fixture::append_terminal_executions(
              *db, 1, "fuzz-execution-" + std::to_string(appended++), head, generation, form);
          if (step % 12 < 6 && added.empty()) {
            FUZZ_CHECK(db->execute("COMMIT").ok());
            earlier.push_back(head);
          } else {
            // Replayed inside, then undone: nothing kept inside may outlive it.
            (void)verify_price_journal_replay(*db, {generation, &head, &identity}, process_price_replay_memo(),
                                              continuity);
            FUZZ_CHECK(db->execute("ROLLBACK").ok());
            head = before;
            generation = before_generation;
          }
          break;
        }
        case 2:
          (void)fuzz::run_tampering(*db, kChangeCell, where * 97, where % 3);
          break;
        case 3:
          (void)fuzz::run_tampering(*db, kChangeEntry, where * 13, where % 5);
          break;
        case 4:
          (void)fuzz::run_tampering(*db, kRemoveRow, 0, 0);
          break;
        default:
          head = earlier[static_cast<std::size_t>(where) % earlier.size()];
          break;
      }
      const PriceJournalSnapshot snapshot{generation, &head, &identity};
      const Seen fast =
          seen_of(verify_price_journal_replay(*db, snapshot, process_price_replay_memo(), continuity));
      auto fresh = SqliteConnection::open(path, SQLITE_OPEN_READONLY);
      FUZZ_CHECK(fresh.ok());
      PriceReplayMemo empty;
      PriceReplayContinuity none;
      check_same(fast, seen_of(verify_price_journal_replay(*fresh, snapshot, empty, none)));
    }
  }
  return 0;
}
