/*
 * Stores pricing requests and their completions in bw_native_pricing and reads them back,
 * verifying each row it decodes. A request is inserted once and later completed once; the row is
 * not changed again. Both writers read the row's digest back, advance the open anchor from the old
 * state to the new one, and then check the whole table against that anchor. The snapshot supplies
 * the verifier and the generation that stored generations may not exceed. Neither writer opens a
 * transaction or undoes its row when a later step fails, so the caller has to roll back on an
 * error.
 */
#include "profile/price_journal/exchanges/pricing_table.h"

#include <utility>

#include "core/dispatch/pending_decode.h"
#include "core/util/sha.h"
#include "profile/price_journal/exchanges/pricing_anchor_rows.h"
#include "profile/store/anchors/pricing_columns.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

// The statements naming every column are built from the column list
// (pricing_columns.h), each the same text it was written as.
constexpr std::string_view kTableCountSql = "SELECT COUNT(*) FROM sqlite_master WHERE name='bw_native_pricing'";
// Used both to decode a row and to hash it. The rebuild page selects the same column list, which
// it must, since digests taken through either statement have to agree.
constexpr SqlText pricing_read_row_text() {
  return select_pricing_columns() + "\n             FROM bw_native_pricing WHERE request_id=?1";
}
constexpr std::string_view kReadRowSql = fixed_sql<&pricing_read_row_text>;
constexpr std::string_view kStoredRequestSql = "SELECT request FROM bw_native_pricing WHERE request_id=?1";
constexpr std::string_view kStoredCellsSql = "SELECT request,response FROM bw_native_pricing WHERE request_id=?1";
constexpr SqlText pricing_insert_text() {
  return "INSERT INTO bw_native_pricing VALUES(" + pricing_insert_values() + ")";
}
constexpr std::string_view kInsertSql = fixed_sql<&pricing_insert_text>;
// The test for a NULL response lets a row be completed only once. A second update changes no row,
// which store_pricing_completion sees in changes().
constexpr std::string_view kCompleteSql =
    "UPDATE bw_native_pricing SET response=?1,completed_generation=?2 WHERE request_id=?3 AND response IS NULL";
constexpr std::string_view kRowCountSql = "SELECT COUNT(*) FROM (SELECT 1 FROM bw_native_pricing LIMIT ?1)";
constexpr std::string_view kPendingCountSql =
    "SELECT COUNT(*) FROM (\n         SELECT 1 FROM bw_native_pricing WHERE response IS NULL LIMIT ?1)";
constexpr SqlText pricing_pending_rows_text() {
  return select_pricing_columns() + "\n         FROM bw_native_pricing WHERE response IS NULL ORDER BY request_id";
}
constexpr std::string_view kPendingRowsSql = fixed_sql<&pricing_pending_rows_text>;
// Retired exchanges are counted too, though page_pricing_history leaves them out of its result.
constexpr std::string_view kHistoryCountSql =
    "SELECT COUNT(*) FROM (\n         SELECT 1 FROM bw_native_pricing WHERE response IS NOT NULL LIMIT ?1)";
constexpr SqlText pricing_history_rows_text() {
  return select_pricing_columns() + "\n         FROM bw_native_pricing WHERE response IS NOT NULL\n"
         "         ORDER BY completed_generation,request_id";
}
constexpr std::string_view kHistoryRowsSql = fixed_sql<&pricing_history_rows_text>;
// Gives a single flag, set when at least one row breaks a rule. The `!=` compares two results of 0
// or 1, so a response without a generation, or a generation without a response, is invalid.
// Completion in the generation that prepared the row is allowed.
constexpr std::string_view kInvalidRowSql =
    "SELECT EXISTS(\n"
    "         SELECT 1 FROM bw_native_pricing\n"
    "         WHERE prepared_generation<1\n"
    "         OR length(request)<1 OR length(request)>4198400\n"
    "         OR (response IS NULL)!=(completed_generation IS NULL)\n"
    "         OR (response IS NOT NULL AND (length(response)<1 OR length(response)>8392704))\n"
    "         OR (completed_generation IS NOT NULL AND\n"
    "             completed_generation<prepared_generation))";
constexpr std::string_view kMaxPreparedSql = "SELECT MAX(prepared_generation) FROM bw_native_pricing";
constexpr std::string_view kMaxCompletedSql =
    "SELECT MAX(completed_generation) FROM bw_native_pricing WHERE response IS NOT NULL";
constexpr SqlText pricing_rebuild_page_text() {
  return select_pricing_columns() +
         "\n             FROM bw_native_pricing WHERE request_id>?1 ORDER BY request_id LIMIT 256";
}
constexpr std::string_view kRebuildPageSql = fixed_sql<&pricing_rebuild_page_text>;
// Has to equal the LIMIT in the statement above. A larger number here would make a full page of
// 256 look like the last one, and the rebuilt totals would leave out the rows after it.
constexpr int kRebuildPageRows = 256;

// The view borrows the vector's bytes, so the vector has to outlive it.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool same_bytes(const std::vector<std::uint8_t>& stored, std::string_view bytes) { return text_of(stored) == bytes; }

// A generation cell compared as unsigned, as the decoder reads it.
std::uint64_t as_unsigned(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// The LIMIT inside the counted subquery stops the scan early. Callers pass kMaxPricingRows + 1, so
// a result of that size means too many rows, however many more there are.
ProfileResult<std::uint64_t> bounded_count(SqliteConnection& db, std::string_view sql, std::uint64_t limit) {
  BW_TRY(auto use, db.statement(sql));
  BW_TRY_STATUS(use.bind(1, limit));
  BW_TRY_STATUS(use.step_row());
  return use.count_column(0);
}

// A MAX() over the table: none for NULL.
ProfileResult<std::optional<std::int64_t>> single_maximum(SqliteConnection& db, std::string_view sql) {
  // An aggregate without GROUP BY gives one row even over an empty table; only its value is NULL
  // then.
  BW_TRY(auto use, db.statement(sql));
  BW_TRY_STATUS(use.step_row());
  BW_TRY((auto [maximum]), use.columns<std::optional<std::int64_t>>());
  return maximum;
}

// Every row of a fixed statement, decoded in its order.
ProfileResult<std::vector<PricingRow>> decode_all(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                  std::string_view sql) {
  BW_TRY(auto use, db.statement(sql));
  std::vector<PricingRow> rows;
  for (;;) {
    BW_TRY(const bool more, use.step());
    if (!more) return rows;
    BW_TRY(const PricingRowCells cells, read_pricing_cells(use));
    // The first row that fails to decode ends the read with its error, so no partial list is
    // returned.
    BW_TRY(PricingRow row, decode_pricing_row(snapshot, cells));
    rows.push_back(std::move(row));
  }
}

}  // namespace

// Takes the CREATE statement from the expected schema, so that a table made on first use has the
// text listed there. With no such entry the result is empty, which insert_pricing_request reports
// as a Database error.
std::string_view pricing_table_sql() {
  for (const ExpectedSchemaObject& object : expected_customer_schema()) {
    if (object.type == "table" && object.name == kNativePricingTable && object.sql) return *object.sql;
  }
  return {};
}

// A missing table is an answer, not an error. Readers and checks treat it as a table without rows;
// insert_pricing_request creates it.
ProfileResult<bool> require_pricing_table(SqliteConnection& db) {
  BW_TRY(auto use, db.statement(kTableCountSql));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(const std::uint64_t count, use.count_column(0));
  return count == 1;
}

ProfileResult<PricingRowCells> read_pricing_cells(const StatementUse& row) {
  // Columns are read by position, so this type list has to keep the order of
  // select_pricing_columns(). Only the response and its generation may be NULL, as both are while
  // an exchange is open.
  BW_TRY((auto [request_id, prepared, request, response, completed]),
         row.columns<std::string, std::int64_t, std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>,
                     std::optional<std::int64_t>>());
  return PricingRowCells{std::move(request_id), prepared, std::move(request), std::move(response), completed};
}

ProfileResult<PricingRow> decode_pricing_row(const PricingSnapshot& snapshot, const PricingRowCells& cells) {
  // Sizes are checked first, so an oversized cell is refused without being parsed.
  if (cells.request.size() > kMaxPendingTextBytes ||
      (cells.response && cells.response->size() > kMaxPricingCompletionTextBytes)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  auto pending = decode_pending_record(text_of(cells.request), snapshot.verifier.public_key());
  if (!pending) return profile_binding();
  const std::uint64_t prepared = as_unsigned(cells.prepared_generation);
  // The id cell has to equal the id inside the signed request, which refuses a request stored
  // under another id. The prepared generation has to lie between 1 and the snapshot's; a cell of
  // -1 reads as 18446744073709551615 and so lies above any smaller snapshot generation. Response
  // and completed generation must be both present or both absent.
  if (pending_request_id(*pending) != cells.request_id || prepared < 1 || prepared > snapshot.generation ||
      cells.response.has_value() != cells.completed_generation.has_value()) {
    return profile_binding();
  }
  PricingRow row{std::move(*pending), std::nullopt};
  if (cells.completed_generation) {
    const std::uint64_t completed = as_unsigned(*cells.completed_generation);
    // With prepared 5 and a snapshot at 9, completed generations 5 to 9 pass, while 4 and 10 are
    // refused.
    if (completed < prepared || completed > snapshot.generation) return profile_binding();
    // The response can be dereferenced because the check above tied its presence to the
    // generation's. It is verified against this row's own request, so a completion made for
    // another request does not pass.
    BW_TRY(row.completed, read_pricing_completion(row.pending, snapshot.verifier, text_of(*cells.response)));
  }
  return row;
}

// Gives no row both when the table is missing and when the id is unknown. A row that is there but
// does not verify is an error instead.
ProfileResult<std::optional<PricingRow>> read_pricing_row(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                          std::string_view request_id) {
  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) return std::optional<PricingRow>{};
  BW_TRY(auto use, db.statement(kReadRowSql));
  BW_TRY_STATUS(use.bind(1, request_id));
  BW_TRY(const bool found, use.step());
  if (!found) return std::optional<PricingRow>{};
  BW_TRY(const PricingRowCells cells, read_pricing_cells(use));
  BW_TRY(PricingRow row, decode_pricing_row(snapshot, cells));
  return std::optional<PricingRow>{std::move(row)};
}

ProfileResult<std::optional<Pending>> require_pricing_row(SqliteConnection& db, const PricingSnapshot& snapshot,
                                                          std::string_view request_id) {
  BW_TRY(auto row, read_pricing_row(db, snapshot, request_id));
  // Unknown and already finished requests give the same empty result; only an open one is
  // returned.
  if (!row || row->completed) return std::optional<Pending>{};
  return std::optional<Pending>{std::move(row->pending)};
}

ProfileResult<std::string> encode_verified_pricing_request(const PricingSnapshot& snapshot, const Pending& pending) {
  auto bytes = encode_pending_pricing_record(pending);
  if (!bytes) return profile_error(ProfileErrorKind::Corrupt);
  // Decodes the very bytes about to be stored, with the same key the readers use, so that a
  // request they would refuse is not written.
  if (!decode_pending_record(*bytes, snapshot.verifier.public_key())) return profile_binding();
  return std::move(*bytes);
}

ProfileResult<AnchorRowState> read_pricing_row_digest(SqliteConnection& db, std::string_view request_id) {
  BW_TRY(auto use, db.statement(kReadRowSql));
  BW_TRY_STATUS(use.bind(1, request_id));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(const auto digest, profile_row_digest(anchor_relation_name(AnchorRelation::Pricing), use));
  // A row counts as open while its response is NULL. rebuild_pricing_anchor uses the same rule,
  // and the two have to agree for the open count and sum to match.
  return AnchorRowState::row(digest, use.column_kind(kPricingResponseColumn) == StatementUse::ColumnKind::Null);
}

ProfileStatus insert_pricing_request(SqliteConnection& db, const PricingSnapshot& snapshot, const Pending& pending) {
  // Encoding and verifying come before any write, so a refused request does not even create the
  // table.
  BW_TRY(const std::string bytes, encode_verified_pricing_request(snapshot, pending));
  const std::string request_id(pending_request_id(pending));

  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) {
    const std::string_view create = pricing_table_sql();
    if (create.empty()) return profile_error(ProfileErrorKind::Database);
    BW_TRY_STATUS(db.execute(create));
  }

  {
    // Repeating an insert with the same bytes succeeds without writing or moving the anchor; other
    // bytes under the same id are a Conflict. This comes before the row limit, so a repeat still
    // succeeds when the table is full.
    BW_TRY(auto stored, db.statement(kStoredRequestSql));
    BW_TRY_STATUS(stored.bind(1, std::string_view(request_id)));
    BW_TRY(const bool found, stored.step());
    if (found) {
      BW_TRY(const auto request, stored.blob_column(0));
      if (same_bytes(request, bytes)) return Ok<ProfileError>();
      return profile_error(ProfileErrorKind::Conflict);
    }
  }

  // Rows are never removed, so a full table refuses new requests for good,
  // before anything is sent, rather than let the lists overflow later.
  BW_TRY(const std::uint64_t rows, bounded_count(db, kRowCountSql, kMaxPricingRows + 1));
  if (rows >= kMaxPricingRows) return limit_reached(LifetimeLimit::PricingRows);

  {
    BW_TRY(auto insert, db.statement(kInsertSql));
    BW_TRY_STATUS(insert.bind(1, std::string_view(request_id)));
    BW_TRY_STATUS(insert.bind(2, snapshot.generation));
    BW_TRY_STATUS(insert.bind(3, bytes_of(bytes)));
    BW_TRY_STATUS(insert.run());
  }

  // Hashes the row as SQLite now holds it, not the values that were bound, so the anchor covers
  // what later reads will see.
  BW_TRY(const auto after, read_pricing_row_digest(db, request_id));
  // The old state is absent because the lookup above found no row with this id. Passing a digest
  // instead would make the anchor account for a row it never held.
  BW_TRY_STATUS(advance_open_anchor(db, snapshot.generation, AnchorRelation::Pricing, AnchorRowState::absent(), after));
  return check_pricing_table(db, snapshot.generation);
}

ProfileStatus store_pricing_completion(SqliteConnection& db, const PricingSnapshot& snapshot, const Pending& pending,
                                       const PricingCompleted& completed) {
  BW_TRY_STATUS(verify_pricing_completion(completed, pending, snapshot.verifier));
  BW_TRY(const auto stored_form, write_pricing_completion_text(completed));
  const std::string request_id(pending_request_id(pending));

  {
    // The completion was verified against the pending passed in, so that request has to be byte
    // for byte the stored one. Otherwise a valid completion could be attached to a different
    // stored request.
    BW_TRY(auto cells, db.statement(kStoredCellsSql));
    BW_TRY_STATUS(cells.bind(1, std::string_view(request_id)));
    BW_TRY_STATUS(cells.step_row());
    BW_TRY(const auto request, cells.blob_column(0));
    auto encoded = encode_pending_pricing_record(pending);
    if (!encoded || !same_bytes(request, *encoded)) return profile_binding();
    // A response already in place is not replaced: the same text counts as success, so a retry is
    // harmless, and any other text is a Conflict.
    if (cells.column_kind(1) != StatementUse::ColumnKind::Null) {
      BW_TRY(const auto response, cells.blob_column(1));
      if (same_bytes(response, stored_form)) return Ok<ProfileError>();
      return profile_error(ProfileErrorKind::Conflict);
    }
  }

  // Has to be read before the update. Afterwards the open row's digest can no longer be computed
  // from the table, and the anchor needs it to replace the old state.
  BW_TRY(const auto before, read_pricing_row_digest(db, request_id));
  {
    BW_TRY(auto update, db.statement(kCompleteSql));
    BW_TRY_STATUS(update.bind(1, bytes_of(stored_form)));
    BW_TRY_STATUS(update.bind(2, snapshot.generation));
    BW_TRY_STATUS(update.bind(3, std::string_view(request_id)));
    BW_TRY_STATUS(update.run());
    if (db.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  }
  BW_TRY(const auto after, read_pricing_row_digest(db, request_id));
  BW_TRY_STATUS(advance_open_anchor(db, snapshot.generation, AnchorRelation::Pricing, before, after));
  return check_pricing_table(db, snapshot.generation);
}

ProfileStatus check_pricing_table(SqliteConnection& db, std::uint64_t generation) {
  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) return Ok<ProfileError>();
  BW_TRY(const auto anchor, read_open_anchor(db, AnchorRelation::Pricing));
  // A generation older than the anchor's last change cannot describe this table.
  if (generation < anchor.last_generation) return profile_binding();
  // The bounds look at cell ranges only; the anchor comparison after them finds rows added,
  // removed or changed.
  BW_TRY_STATUS(check_pricing_table_bounds(db, generation));
  return check_pricing_rows_against_anchor(db, anchor);
}

ProfileStatus check_pricing_table_bounds(SqliteConnection& db, std::uint64_t generation) {
  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) return Ok<ProfileError>();
  BW_TRY(auto invalid, db.statement(kInvalidRowSql));
  BW_TRY_STATUS(invalid.step_row());
  BW_TRY(const bool any_invalid, invalid.flag_column(0));
  if (any_invalid) return profile_binding();
  for (std::string_view sql : {kMaxPreparedSql, kMaxCompletedSql}) {
    // Testing the two maxima is enough: if the largest generation does not exceed the given one,
    // no other row does. The sign is tested before the cast, and an empty table or one with no
    // finished row gives no maximum to test.
    BW_TRY(const auto maximum, single_maximum(db, sql));
    if (maximum && (*maximum < 0 || as_unsigned(*maximum) > generation)) return profile_binding();
  }
  return Ok<ProfileError>();
}

// Recomputes the anchor's counts and sums from the rows, verifying each on the way. A null
// snapshot is accepted only while there is nothing to verify: the first row found then gives
// Binding.
ProfileResult<AnchorTotals> rebuild_pricing_anchor(SqliteConnection& db, const PricingSnapshot* snapshot) {
  AnchorTotals totals;
  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) return totals;
  std::string after;
  for (;;) {
    BW_TRY(auto use, db.statement(kRebuildPageSql));
    BW_TRY_STATUS(use.bind(1, std::string_view(after)));
    int rows = 0;
    for (;; ++rows) {
      BW_TRY(const bool more, use.step());
      if (!more) break;
      if (snapshot == nullptr) return profile_binding();
      BW_TRY(PricingRowCells cells, read_pricing_cells(use));
      BW_TRY_STATUS(decode_pricing_row(*snapshot, cells));
      // The digest is taken from the statement while it still stands on this row, so it has to
      // come before the next step().
      BW_TRY(const auto digest, profile_row_digest(anchor_relation_name(AnchorRelation::Pricing), use));
      if (totals.row_count == UINT64_MAX) return profile_error(ProfileErrorKind::Overflow);
      ++totals.row_count;
      totals.state_sum = add_digest_u256(totals.state_sum, digest);
      // Open rows go into both pairs of totals. Three rows of which one is open give a row_count
      // of 3 and an open_count of 1.
      if (!cells.response) {
        ++totals.open_count;
        totals.open_sum = add_digest_u256(totals.open_sum, digest);
      }
      // Moves the id out of the cells, so it has to stay their last use. It becomes the lower
      // bound of the next page.
      after = std::move(cells.request_id);
    }
    // A short page is the last. 300 rows are read as 256 and then 44; exactly 256 rows need a
    // second, empty page to end the loop.
    if (rows < kRebuildPageRows) return totals;
  }
}

ProfileResult<AnchorTotals> verify_pricing_table(SqliteConnection& db, const PricingSnapshot& snapshot) {
  // The range checks run first and can refuse the table before each row's signature is verified.
  // The totals are returned, not compared with the stored anchor here.
  BW_TRY_STATUS(check_pricing_table_bounds(db, snapshot.generation));
  return rebuild_pricing_anchor(db, &snapshot);
}

ProfileResult<std::vector<Pending>> page_pending_pricing_requests(SqliteConnection& db,
                                                                  const PricingSnapshot& snapshot) {
  std::vector<Pending> pending;
  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) return pending;
  BW_TRY(const std::uint64_t count, bounded_count(db, kPendingCountSql, kMaxPricingRows + 1));
  // Too many open rows is an error, not a shortened list, so a caller cannot mistake part of the
  // requests for all of them.
  if (count > kMaxPricingRows) return profile_error(ProfileErrorKind::Overflow);
  BW_TRY(auto rows, decode_all(db, snapshot, kPendingRowsSql));
  pending.reserve(rows.size());
  for (PricingRow& row : rows) {
    if (row.completed) return profile_binding();
    pending.push_back(std::move(row.pending));
  }
  return pending;
}

ProfileResult<std::vector<PricingRow>> page_pricing_history(SqliteConnection& db, const PricingSnapshot& snapshot) {
  std::vector<PricingRow> history;
  BW_TRY(const bool exists, require_pricing_table(db));
  if (!exists) return history;
  BW_TRY(const std::uint64_t count, bounded_count(db, kHistoryCountSql, kMaxPricingRows + 1));
  if (count > kMaxPricingRows) return profile_error(ProfileErrorKind::Overflow);
  BW_TRY(auto rows, decode_all(db, snapshot, kHistoryRowsSql));
  for (PricingRow& row : rows) {
    if (!row.completed) return profile_binding();
    // Retired exchanges are dropped only after decoding, so a retired row that does not verify
    // still fails the whole read.
    if (row.completed->domain == kExpiredListingObservationDomain) continue;
    history.push_back(std::move(row));
  }
  return history;
}

}  // namespace bw
