#include "profile/price_journal/archive/sealed_rows.h"

#include <span>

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
constexpr std::string_view kDeletePricingSql =
    "DELETE FROM bw_native_pricing WHERE request_id=?1 AND response IS NOT NULL";

Err<ProfileError> conflict() { return profile_error(ProfileErrorKind::Conflict); }

ProfileResult<std::uint64_t> single_number(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return Err{row.error()};
  return use->count_column(0);
}

// The ordinary rotation: every execution is terminal and leaves with the
// whole journal.
ProfileStatus retire_every_execution(SqliteConnection& db, const ArchiveSegmentRecord& record) {
  auto open = single_number(db, kOpenExecutionsSql);
  if (!open) return Err{open.error()};
  if (*open != 0) return conflict();
  auto executions = single_number(db, kExecutionCountSql);
  if (!executions) return Err{executions.error()};
  auto entries = single_number(db, kJournalCountSql);
  if (!entries) return Err{entries.error()};
  if (*executions != record.execution_count || *entries != record.journal_entry_count) return conflict();
  for (std::string_view sql : {kDeleteExecutionsSql, kDeleteJournalSql}) {
    auto use = db.statement(sql);
    if (!use) return Err{use.error()};
    if (auto ran = use->run(); !ran) return ran;
  }
  return Ok<ProfileError>();
}

// The carrying rotation: the terminal executions leave, the open ones stay
// with their entries chained again under `head` (which counts only them).
ProfileStatus carry_open_rows(SqliteConnection& db, std::uint64_t generation, const JournalHead& head,
                              const ArchiveSegmentRecord& record, const std::vector<std::string>& carried) {
  if (head.sequence != carried.size() || head.sequence == 0 || head.generation > generation) return conflict();
  {
    auto use = db.statement(kDeleteTerminalSql);
    if (!use) return Err{use.error()};
    if (auto ran = use->run(); !ran) return ran;
    if (static_cast<std::uint64_t>(db.changes()) != record.execution_count) return conflict();
  }
  auto left = single_number(db, kExecutionCountSql);
  if (!left) return Err{left.error()};
  auto open = single_number(db, kOpenCountSql);
  if (!open) return Err{open.error()};
  if (*left != head.execution_count || *open != *left) return conflict();
  {
    auto use = db.statement(kDeleteJournalSql);
    if (!use) return Err{use.error()};
    if (auto ran = use->run(); !ran) return ran;
  }
  std::int64_t sequence = 0;
  for (const std::string& entry : carried) {
    auto use = db.statement(kInsertEntrySql);
    if (!use) return Err{use.error()};
    ProfileStatus bound = use->bind(1, ++sequence);
    if (bound) {
      bound = use->bind_blob(2, std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()));
    }
    if (!bound) return bound;
    if (auto ran = use->run(); !ran) return ran;
  }
  return Ok<ProfileError>();
}

}  // namespace

ProfileStatus retire_sealed_rows(SqliteConnection& db, std::uint64_t generation, const JournalHead& sealed_head,
                                 const JournalHead& head, const ArchiveSegmentRecord& record,
                                 const std::vector<std::string>& archived_pricing,
                                 const InstallationVerifier& verifier, const std::vector<std::string>* carried) {
  if (!db.in_transaction()) return profile_error(ProfileErrorKind::Database);
  auto sealed_digest = price_journal_head_digest(sealed_head);
  if (!sealed_digest) return Err{sealed_digest.error()};
  auto live_digest = price_journal_head_digest(head);
  if (!live_digest) return Err{live_digest.error()};
  if (record.sealed_head_digest != *sealed_digest || record.live_head_digest != *live_digest ||
      record.generation != generation || record.pricing_row_count != archived_pricing.size() ||
      record.execution_count != sealed_head.execution_count || record.journal_entry_count != sealed_head.sequence) {
    return conflict();
  }
  if (carried != nullptr) {
    if (auto moved = carry_open_rows(db, generation, head, record, *carried); !moved) return moved;
  } else {
    if (head.generation != generation) return conflict();
    if (auto moved = retire_every_execution(db, record); !moved) return moved;
  }
  for (const std::string& request_id : archived_pricing) {
    auto use = db.statement(kDeletePricingSql);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, std::string_view(request_id)); !bound) return bound;
    if (auto ran = use->run(); !ran) return ran;
    if (db.changes() != 1) return conflict();
  }
  if (!archived_pricing.empty()) {
    auto totals = pricing_anchor_from_rows(db);
    if (!totals) return Err{totals.error()};
    if (auto rebased = rebase_open_anchor(db, AnchorRelation::Pricing, *totals, generation); !rebased) {
      return rebased;
    }
    if (auto stored = store_anchor_set_digest(db); !stored) return stored;
  }
  if (auto inserted = insert_archive_record(db, record, verifier); !inserted) return inserted;
  fault_point("journal_archive.live_rows_moved");
  return Ok<ProfileError>();
}

}  // namespace bw
