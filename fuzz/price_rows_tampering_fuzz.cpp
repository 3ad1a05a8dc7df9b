// Random SQL on the profile's own connection beside its writes, each step
// followed by what that connection answers (the rows load and the replay,
// from the state it keeps and continues) and by the same two on a fresh
// connection with empty memos: both must give the same error kind or the
// same executions, field by field. Each input byte is one step: executions
// appended and committed; an append inside a savepoint, read there and
// rolled back to it; a row written again by INSERT OR REPLACE (the same
// bytes or a changed cell); a row moved to another rowid (at times to an
// earlier generation too); a cell or a journal row changed; a row removed.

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

// The row the input chooses, by its place in rowid order.
#define BW_PICKED_ROW "(SELECT rowid FROM bw_provider_price_executions ORDER BY rowid LIMIT 1 OFFSET ?1)"
constexpr const char* kReplaceSame =
    "INSERT OR REPLACE INTO bw_provider_price_executions SELECT * FROM bw_provider_price_executions "
    "WHERE rowid=" BW_PICKED_ROW;
constexpr const char* kReplaceChanged =
    "INSERT OR REPLACE INTO bw_provider_price_executions(execution_id,key_hash,rig_id,prepared,armed,claim_started,"
    "server_claim,provider_claim,write_outcome,readback,settlement,terminal,created_generation) "
    "SELECT execution_id,key_hash,rig_id,"
    "CAST(prepared||X'20' AS BLOB),armed,claim_started,server_claim,provider_claim,write_outcome,readback,"
    "settlement,terminal,created_generation FROM bw_provider_price_executions WHERE rowid=" BW_PICKED_ROW;
constexpr const char* kMoveRow =
    "UPDATE bw_provider_price_executions SET rowid=(SELECT max(rowid) FROM bw_provider_price_executions)+?2,"
    "created_generation=max(1,created_generation-?2%2) WHERE rowid=" BW_PICKED_ROW;
constexpr const char* kChangeCell =
    "UPDATE bw_provider_price_executions SET prepared=CAST(substr(prepared,1,?2)||X'21'||"
    "substr(prepared,?2+2) AS BLOB) WHERE rowid=" BW_PICKED_ROW;
constexpr const char* kChangeEntry =
    "UPDATE bw_provider_price_journal SET entry=CAST(substr(entry,1,?2)||X'21'||substr(entry,?2+2) AS BLOB) "
    "WHERE sequence=(SELECT sequence FROM bw_provider_price_journal ORDER BY sequence LIMIT 1 OFFSET ?1)";
constexpr const char* kRemoveRow = "DELETE FROM bw_provider_price_executions WHERE rowid=" BW_PICKED_ROW;
#undef BW_PICKED_ROW

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 24) return 0;  // each append signs a whole road
  bw::ensure_sodium();
  static const IdentityBinding identity = derive_identity_binding(testing::installation_key().public_key());
  const fuzz::ScratchStoreFile file("/tmp/bw-price-rows-fuzz-XXXXXX");
  if (!file.ok()) return 0;
  const std::string& path = file.path();
  {
    auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
    FUZZ_CHECK(db.ok());
    JournalHead head = journal_test::genesis(0);
    std::uint64_t generation = 1;
    fuzz::start_price_store(*db, identity, head, generation, 2);
    PriceReplayContinuity continuity;
    int appended = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t step = data[i];
      const std::int64_t row = (step >> 3) % 3;
      const std::int64_t at = (step >> 3) * 41 + 1;
      switch (step % 8) {
        case 0: {
          FUZZ_CHECK(db->execute("BEGIN IMMEDIATE").ok());
          const std::string added = bench_fixture::append_terminal_executions(
              *db, 1, "fuzz-execution-" + std::to_string(appended++), head, generation);
          FUZZ_CHECK(db->execute(added.empty() ? "COMMIT" : "ROLLBACK").ok());
          break;
        }
        case 1: {
          // Kept inside the savepoint, then undone by a ROLLBACK TO that no
          // rollback hook reports.
          JournalHead inside = head;
          std::uint64_t inside_generation = generation;
          FUZZ_CHECK(db->execute("BEGIN IMMEDIATE").ok());
          FUZZ_CHECK(db->execute("SAVEPOINT undone").ok());
          (void)bench_fixture::append_terminal_executions(
              *db, 1, "fuzz-execution-" + std::to_string(appended++), inside, inside_generation);
          const PriceJournalSnapshot kept{inside_generation, &inside, &identity};
          (void)verify_price_journal_replay(*db, kept, process_price_replay_memo(), continuity);
          (void)load_price_executions(*db, kept);
          FUZZ_CHECK(db->execute("ROLLBACK TO undone").ok());
          FUZZ_CHECK(db->execute("RELEASE undone").ok());
          FUZZ_CHECK(db->execute("COMMIT").ok());
          break;
        }
        case 2:
          (void)fuzz::run_tampering(*db, kReplaceSame, row, 0);
          break;
        case 3:
          (void)fuzz::run_tampering(*db, kReplaceChanged, row, 0);
          break;
        case 4:
          (void)fuzz::run_tampering(*db, kMoveRow, row, at);
          break;
        case 5:
          (void)fuzz::run_tampering(*db, kChangeCell, row, at);
          break;
        case 6:
          (void)fuzz::run_tampering(*db, kChangeEntry, row, at);
          break;
        default:
          (void)fuzz::run_tampering(*db, kRemoveRow, row, 0);
          break;
      }
      const PriceJournalSnapshot snapshot{generation, &head, &identity};
      const Seen rows = seen_of(load_price_executions(*db, snapshot));
      const Seen replay =
          seen_of(verify_price_journal_replay(*db, snapshot, process_price_replay_memo(), continuity));
      auto fresh = SqliteConnection::open(path, SQLITE_OPEN_READONLY);
      FUZZ_CHECK(fresh.ok());
      PriceReplayMemo empty;
      PriceReplayContinuity none;
      check_same(rows, seen_of(load_price_executions(*fresh, snapshot)));
      check_same(replay, seen_of(verify_price_journal_replay(*fresh, snapshot, empty, none)));
    }
  }
  return 0;
}
