/*
 * Removes from the live store the rows a segment has sealed, and records that segment. The record
 * is first matched against both journal heads; then either the whole journal leaves, or the open
 * executions stay with their entries renumbered. Archived pricing rows follow, with their anchor
 * rebuilt, and the archive record goes in last. Nothing here commits or rolls back, so after a
 * failure partway the caller has to abandon the transaction.
 */
#include "profile/price_journal/archive/sealed_rows.h"

#include "core/util/byte_text.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/store/anchors/anchor_rebase.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// An open execution is told by its terminal cell's type, which the record
// header holds: `terminal IS NULL` would read each row's overflow pages.
constexpr std::string_view kOpenExecutionsSql =
    "SELECT EXISTS(SELECT 1 FROM bw_provider_price_executions WHERE typeof(terminal)='null')";
constexpr std::string_view kExecutionCountSql = "SELECT count(*) FROM bw_provider_price_executions";
constexpr std::string_view kJournalCountSql = "SELECT count(*) FROM bw_provider_price_journal";
constexpr std::string_view kDeleteExecutionsSql = "DELETE FROM bw_provider_price_executions";
constexpr std::string_view kDeleteJournalSql = "DELETE FROM bw_provider_price_journal";
constexpr std::string_view kDeleteTerminalSql = "DELETE FROM bw_provider_price_executions WHERE terminal IS NOT NULL";
constexpr std::string_view kOpenCountSql =
    "SELECT count(*) FROM bw_provider_price_executions WHERE typeof(terminal)='null'";
constexpr std::string_view kInsertEntrySql = "INSERT INTO bw_provider_price_journal VALUES(?1,?2)";
// A pricing row still without a response does not match, so the caller sees zero changes and
// reports a conflict.
constexpr std::string_view kDeletePricingSql =
    "DELETE FROM bw_native_pricing WHERE request_id=?1 AND response IS NOT NULL";

Err<ProfileError> conflict() { return profile_error(ProfileErrorKind::Conflict); }

// Meant for count and EXISTS queries, which give exactly one row even on an empty table.
ProfileResult<std::uint64_t> single_number(SqliteConnection& db, std::string_view sql) {
  BW_TRY(auto use, db.statement(sql));
  BW_TRY_STATUS(use.step_row());
  return use.count_column(0);
}

// The ordinary rotation: every execution is terminal and leaves with the
// whole journal.
ProfileStatus retire_every_execution(SqliteConnection& db, const ArchiveSegmentRecord& record) {
  BW_TRY(auto open, single_number(db, kOpenExecutionsSql));
  if (open != 0) return conflict();
  BW_TRY(auto executions, single_number(db, kExecutionCountSql));
  BW_TRY(auto entries, single_number(db, kJournalCountSql));
  // The deletes below have no filter, so the counts are compared first: an execution or entry
  // added since sealing would otherwise be lost with the rest.
  if (executions != record.execution_count || entries != record.journal_entry_count) return conflict();
  for (std::string_view sql : {kDeleteExecutionsSql, kDeleteJournalSql}) {
    BW_TRY(auto use, db.statement(sql));
    BW_TRY_STATUS(use.run());
  }
  return Ok<ProfileError>();
}

// The carrying rotation: the terminal executions leave, the open ones stay
// with their entries chained again under `head` (which counts only them).
ProfileStatus carry_open_rows(SqliteConnection& db, std::uint64_t generation, const JournalHead& head,
                              const ArchiveSegmentRecord& record, const std::vector<std::string>& carried) {
  // A carrying rotation needs at least one entry to keep. The new head may be of an older
  // generation than this rotation, but not of a later one.
  if (head.sequence != carried.size() || head.sequence == 0 || head.generation > generation) return conflict();
  {
    BW_TRY(auto use, db.statement(kDeleteTerminalSql));
    BW_TRY_STATUS(use.run());
    // Read directly after the delete, before another statement can change the count.
    if (static_cast<std::uint64_t>(db.changes()) != record.execution_count) return conflict();
  }
  BW_TRY(auto left, single_number(db, kExecutionCountSql));
  BW_TRY(auto open, single_number(db, kOpenCountSql));
  // With five executions of which two are open, the record must count three and the head two, and
  // both counts taken here must be two.
  if (left != head.execution_count || open != left) return conflict();
  {
    BW_TRY(auto use, db.statement(kDeleteJournalSql));
    BW_TRY_STATUS(use.run());
  }
  // The old entries are gone by now, so numbering restarts at 1 in the order of `carried` and ends
  // at head.sequence.
  std::int64_t sequence = 0;
  for (const std::string& entry : carried) {
    BW_TRY(auto use, db.statement(kInsertEntrySql));
    BW_TRY_STATUS(use.bind_all(++sequence, bytes_of_text(entry)));
    BW_TRY_STATUS(use.run());
  }
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus retire_sealed_rows(SqliteConnection& db, std::uint64_t generation, const JournalHead& sealed_head,
                                 const JournalHead& head, const ArchiveSegmentRecord& record,
                                 const std::vector<std::string>& archived_pricing,
                                 const InstallationVerifier& verifier, const std::vector<std::string>* carried) {
  // The deletes and the new record must take effect together, so running outside a transaction is
  // refused before anything is touched.
  if (!db.in_transaction()) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto sealed_digest, price_journal_head_digest(sealed_head));
  BW_TRY(auto live_digest, price_journal_head_digest(head));
  // Ties the record to the exact heads, generation and row counts given here, while no row has
  // been deleted yet.
  if (record.sealed_head_digest != sealed_digest || record.live_head_digest != live_digest ||
      record.generation != generation || record.pricing_row_count != archived_pricing.size() ||
      record.execution_count != sealed_head.execution_count || record.journal_entry_count != sealed_head.sequence) {
    return conflict();
  }
  // Null selects the ordinary rotation. An empty list is not the same: it takes the carrying path
  // and ends in a conflict.
  if (carried != nullptr) {
    BW_TRY_STATUS(carry_open_rows(db, generation, head, record, *carried));
  } else {
    if (head.generation != generation) return conflict();
    BW_TRY_STATUS(retire_every_execution(db, record));
  }
  for (const std::string& request_id : archived_pricing) {
    BW_TRY(auto use, db.statement(kDeletePricingSql));
    BW_TRY_STATUS(use.bind(1, std::string_view(request_id)));
    BW_TRY_STATUS(use.run());
    // Each id must remove exactly one row, so an id listed twice fails on its second delete.
    if (db.changes() != 1) return conflict();
  }
  // The totals are taken from the rows that remain, so this has to follow the deletes, and the set
  // digest is stored after the anchor it covers has changed.
  if (!archived_pricing.empty()) {
    BW_TRY(auto totals, pricing_anchor_from_rows(db));
    BW_TRY_STATUS(rebase_open_anchor(db, AnchorRelation::Pricing, totals, generation));
    BW_TRY_STATUS(store_anchor_set_digest(db));
  }
  BW_TRY_STATUS(insert_archive_record(db, record, verifier));
  fault_point("journal_archive.live_rows_moved");
  return Ok<ProfileError>();
}

}  // namespace bw
