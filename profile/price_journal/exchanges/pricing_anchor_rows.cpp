#include "profile/price_journal/exchanges/pricing_anchor_rows.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "profile/sqlite/connection_change_mark.h"
#include "profile/sqlite/kept_state_clock.h"
#include "profile/store/anchors/anchor_recompute.h"
#include "profile/store/anchors/pricing_columns.h"

namespace bw {
namespace {

// The anchor's columns in table order, then the rowid.
constexpr SqlText pricing_all_rows_text() { return select_pricing_columns() + ",rowid FROM bw_native_pricing"; }
constexpr std::string_view kAllRowsSql = fixed_sql<&pricing_all_rows_text>;
constexpr SqlText pricing_row_at_text() {
  return select_pricing_columns() + ",rowid FROM bw_native_pricing WHERE rowid=?1";
}
constexpr std::string_view kRowAtSql = fixed_sql<&pricing_row_at_text>;
constexpr int kDigestColumns = static_cast<int>(kPricingColumns.size());
constexpr int kResponseColumn = kPricingResponseColumn;
constexpr int kRowidColumn = kDigestColumns;

struct RowState {
  RowDigest digest{};
  bool open = false;
};

// The rows' digests and their counts and sums, kept in step: a row read
// again takes its old digest out of the sums and puts its new one in, so a
// check that finds no row changed adds nothing up again.
struct KeptPricingRows {
  ConnectionChangeMark mark;
  std::uint64_t log_number = 0;
  std::uint64_t doubts = 0;
  std::chrono::steady_clock::time_point read_at{};
  std::unordered_map<std::int64_t, RowState> rows;
  AnchorTotals totals;

  void add(const RowState& row) {
    ++totals.row_count;
    totals.state_sum = add_digest_u256(totals.state_sum, row.digest);
    if (row.open) {
      ++totals.open_count;
      totals.open_sum = add_digest_u256(totals.open_sum, row.digest);
    }
  }
  void remove(const RowState& row) {
    --totals.row_count;
    totals.state_sum = subtract_digest_u256(totals.state_sum, row.digest);
    if (row.open) {
      --totals.open_count;
      totals.open_sum = subtract_digest_u256(totals.open_sum, row.digest);
    }
  }
  void put(std::int64_t rowid, const RowState& row) {
    auto [at, inserted] = rows.try_emplace(rowid, row);
    if (!inserted) {
      remove(at->second);
      at->second = row;
    }
    add(row);
  }
  void erase(std::int64_t rowid) {
    if (auto at = rows.find(rowid); at != rows.end()) {
      remove(at->second);
      rows.erase(at);
    }
  }
};

ProfileResult<RowState> row_state(const StatementUse& use) {
  BW_TRY(auto digest, profile_row_digest(anchor_relation_name(AnchorRelation::Pricing), use, kDigestColumns));
  return RowState{digest, use.column_kind(kResponseColumn) == StatementUse::ColumnKind::Null};
}

ProfileStatus read_all_rows(SqliteConnection& db, KeptPricingRows& kept) {
  BW_TRY(auto use, db.statement(kAllRowsSql));
  for (;;) {
    BW_TRY(auto more, use.step());
    if (!more) return Ok<ProfileError>();
    BW_TRY(auto state, row_state(use));
    BW_TRY(auto rowid, use.int64_column(kRowidColumn));
    kept.put(rowid, state);
  }
}

// The rows the log names since the kept mark read again; false when the
// log cannot prove that no other row changed.
bool continue_rows(SqliteConnection& db, KeptPricingRows& kept, const ConnectionChangeMark& now) {
  const RowChangeLog* log = db.row_changes();
  if (log == nullptr || !kept_state_fresh(kept.read_at) || now.connection_serial != kept.mark.connection_serial ||
      now.data_version != kept.mark.data_version || now.schema_version != kept.mark.schema_version ||
      now.rollbacks != kept.mark.rollbacks || log->doubts() != kept.doubts ||
      now.total_changes < kept.mark.total_changes) {
    return false;
  }
  const std::uint64_t number = log->last_number();
  if (number < kept.log_number ||
      static_cast<std::uint64_t>(now.total_changes - kept.mark.total_changes) != number - kept.log_number) {
    return false;
  }
  std::vector<LoggedRowChange> changes;
  if (!log->changes_since(kept.log_number, changes)) return false;
  std::set<std::int64_t> touched;
  for (const LoggedRowChange& change : changes) {
    if (change.table == kNativePricingTable) touched.insert(change.rowid);
  }
  for (const std::int64_t rowid : touched) {
    auto use = db.statement(kRowAtSql);
    if (!use || !use->bind(1, rowid)) return false;
    auto more = use->step();
    if (!more) return false;
    if (!*more) {
      kept.erase(rowid);
      continue;
    }
    auto state = row_state(*use);
    if (!state) return false;
    kept.put(rowid, *state);
  }
  return true;
}

}  // namespace

ProfileStatus check_pricing_rows_against_anchor(SqliteConnection& db, const OpenAnchor& anchor) {
  RowChangeLog* log = db.row_changes();
  if (log == nullptr) return profile_error(ProfileErrorKind::Database);
  // Taken from the connection: a check that fails leaves nothing to trust.
  auto kept = std::static_pointer_cast<KeptPricingRows>(std::exchange(log->pricing_state(), nullptr));
  // The log's numbers before the mark: a change between the two readings
  // then shows as a count the log does not match, never as an unseen one.
  const std::uint64_t number = log->last_number();
  const std::uint64_t doubts = log->doubts();
  BW_TRY(auto mark, read_connection_change_mark(db));
  if (kept == nullptr || !continue_rows(db, *kept, mark)) {
    kept = std::make_shared<KeptPricingRows>();
    BW_TRY_STATUS(read_all_rows(db, *kept));
    kept->read_at = kept_state_clock_now();
  }
  const AnchorValues& stored = anchor.values;
  const AnchorTotals expected{stored.row_count, stored.open_count, stored.high_water, stored.state_sum,
                              stored.open_sum};
  if (!(kept->totals == expected)) return profile_error(ProfileErrorKind::Binding);
  kept->mark = mark;
  kept->log_number = number;
  kept->doubts = doubts;
  log->pricing_state() = std::move(kept);
  return Ok<ProfileError>();
}

}  // namespace bw
