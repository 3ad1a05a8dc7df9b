#pragma once
// The fixed SQL texts of the provider price execution tables. Their two
// CREATE statements are taken from the customer schema list, which the
// schema check compares character for character. Statements naming every
// column are built at compile time from the column list
// (execution_columns.h); phase columns reach SQL only through the
// statements below, chosen by phase number from the fixed name table; no
// text read from the database is ever put into a statement.

#include <string>
#include <string_view>

#include "profile/price_journal/entries/execution_columns.h"
#include "profile/price_journal/entries/execution_phase.h"
#include "profile/sqlite/fixed_statement_text.h"

namespace bw::price_sql {

inline constexpr std::string_view kExecutionsTable = "bw_provider_price_executions";
inline constexpr std::string_view kJournalTable = "bw_provider_price_journal";

inline constexpr std::string_view kTableExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)";

// The texts below built from the column list.
namespace built {
constexpr SqlText row_columns() { return execution_column_names(ExecutionColumnSet::Row); }
constexpr SqlText replay_rows() {
  return "SELECT " + row_columns() + " FROM bw_provider_price_executions ORDER BY created_generation,execution_id";
}
constexpr SqlText replay_rows_in_table_order() {
  return "SELECT " + row_columns() + " FROM bw_provider_price_executions ORDER BY rowid";
}
constexpr SqlText replay_rows_with_facts() {
  return "SELECT " + row_columns() + ",created_generation,rowid FROM bw_provider_price_executions ORDER BY rowid";
}
constexpr SqlText execution_sizes() {
  return "SELECT count(*),COALESCE(sum(" + execution_phase_cell_lengths() + "),0),0 FROM bw_provider_price_executions";
}
constexpr SqlText execution_row_at() {
  return "SELECT " + row_columns() + ",created_generation FROM bw_provider_price_executions WHERE rowid=?1";
}
constexpr SqlText replay_row_facts() {
  return "SELECT rowid,created_generation," + execution_phase_cell_lengths() +
         " FROM bw_provider_price_executions ORDER BY created_generation,execution_id";
}
constexpr SqlText insert_execution() {
  return "INSERT INTO bw_provider_price_executions VALUES(" + execution_insert_values() + ")";
}
constexpr SqlText fingerprint_executions() {
  return "SELECT " + execution_column_names(ExecutionColumnSet::Table) +
         " FROM bw_provider_price_executions ORDER BY created_generation,execution_id";
}
}  // namespace built

// A row read (price_rows::read_row) takes the key columns, then every phase
// cell; the statements reading rows give them first, then these facts.
static_assert(kExecutionRowColumnCount == 3 + kExecutionPhaseCount);
inline constexpr int kRowGenerationColumn = static_cast<int>(kExecutionRowColumnCount);
inline constexpr int kRowRowidColumn = kRowGenerationColumn + 1;

inline constexpr std::string_view kReplayRows = fixed_sql<&built::replay_rows>;

// The replay's order from the small key columns alone, and the same rows
// in table order: read that way only when the two orders are proven equal,
// which spares sorting every phase cell along with its keys.
inline constexpr std::string_view kReplayOrder =
    "SELECT rowid FROM bw_provider_price_executions ORDER BY created_generation,execution_id";
inline constexpr std::string_view kReplayRowsInTableOrder = fixed_sql<&built::replay_rows_in_table_order>;

// The rows in table order with what the counts check of each (its
// generation) and its rowid: a replay of a store too large for the memo
// reads every cell once, in this one statement. The generation, stored
// after the cells, is reached only through every cell's pages, so no other
// statement over it is cheap.
inline constexpr std::string_view kReplayRowsWithFacts = fixed_sql<&built::replay_rows_with_facts>;
// The rows and their cells' bytes from the record headers alone, without
// reading any cell: what decides whether the memo could hold a replay.
inline constexpr std::string_view kExecutionSizes = fixed_sql<&built::execution_sizes>;
// One execution row by rowid, and the journal rows after a sequence: what a
// replay continuing a verified state reads of what changed since.
inline constexpr std::string_view kExecutionRowAt = fixed_sql<&built::execution_row_at>;
// The facts a continued replay keeps of every row, in replay order. The
// same sums as the counts' length(COALESCE(cell,X'')), but length() of the
// bare column, which SQLite answers from the record header without reading
// the cell's bytes.
inline constexpr std::string_view kReplayRowFacts = fixed_sql<&built::replay_row_facts>;
inline constexpr std::string_view kJournalRowsAfter =
    "SELECT sequence,entry FROM bw_provider_price_journal WHERE sequence>?1 ORDER BY sequence";

// The count check's statement exactly as the tables' design fixes it. A
// bare column's length() would be answered from the record header alone,
// but the overflow chain of a large row is walked either way: measured
// (bench/execution_counts_bench.cpp) the bare form saves about a tenth of
// this check, a small part of the full replay that runs it.
inline constexpr std::string_view kExecutionCounts =
    "SELECT count(*),COALESCE(sum(length(prepared)+length(COALESCE(armed,X''))\n"
    "         +length(COALESCE(claim_started,X''))+length(COALESCE(server_claim,X''))\n"
    "         +length(COALESCE(provider_claim,X''))+length(COALESCE(write_outcome,X''))\n"
    "         +length(COALESCE(readback,X''))+length(COALESCE(settlement,X''))\n"
    "         +length(COALESCE(terminal,X''))),0),\n"
    "         COALESCE(sum(typeof(execution_id)='text' AND typeof(key_hash)='text'\n"
    "         AND typeof(rig_id)='text' AND typeof(prepared)='blob'\n"
    "         AND typeof(created_generation)='integer'\n"
    "         AND created_generation BETWEEN 1 AND ?1),0)\n"
    "         FROM bw_provider_price_executions";
// Written out as the design fixes it, so held to the column list here:
// every phase cell's length is in its sum.
static_assert([] {
  for (const ExecutionColumn& column : kExecutionColumns) {
    if (column.kind != ExecutionColumnKind::Phase) continue;
    SqlText term(column.set_at_insert ? "length(" : "length(COALESCE(");
    term += column.name;
    term += column.set_at_insert ? ")" : ",X''))";
    if (kExecutionCounts.find(term.view()) == std::string_view::npos) return false;
  }
  return true;
}());

inline constexpr std::string_view kJournalCounts =
    "SELECT count(*),COALESCE(sum(length(entry)),0),\n"
    "         COALESCE(sum(typeof(sequence)='integer' AND sequence>0\n"
    "         AND typeof(entry)='blob' AND length(entry)>0),0)\n"
    "         FROM bw_provider_price_journal";

inline constexpr std::string_view kJournalRows =
    "SELECT sequence,entry FROM bw_provider_price_journal ORDER BY sequence";

// Whether the terminal cell is set is read from the record header
// (typeof() of the bare column): `terminal IS NULL` would read the cell,
// walking every overflow page of the rig's rows to reach it.
inline constexpr std::string_view kOpenExecutionOfRig =
    "SELECT EXISTS(SELECT 1 FROM bw_provider_price_executions\n"
    "             WHERE rig_id=?1 AND typeof(terminal)='null')";

// ?1 to ?5: the key columns, the prepared cell and the generation.
inline constexpr std::string_view kInsertExecution = fixed_sql<&built::insert_execution>;

inline constexpr std::string_view kInsertJournal =
    "INSERT INTO bw_provider_price_journal(sequence,entry) VALUES(?1,?2)";

inline constexpr std::string_view kFingerprintSchema =
    "SELECT type,name,tbl_name,sql FROM sqlite_master WHERE tbl_name IN "
    "('bw_provider_price_executions','bw_provider_price_journal') ORDER BY type,name";

inline constexpr std::string_view kFingerprintExecutions = fixed_sql<&built::fingerprint_executions>;

// "SELECT <column> FROM bw_provider_price_executions WHERE execution_id=?1"
// for the phase (its `prepared` form included).
const std::string& stored_cell(ExecutionPhase phase);
// The write-once update of a later phase's column.
const std::string& write_once_update(ExecutionPhase phase);

}  // namespace bw::price_sql
