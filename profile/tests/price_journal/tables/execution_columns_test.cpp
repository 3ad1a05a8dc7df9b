// The execution table's one column list: the customer schema's CREATE text
// declares exactly its columns, in its order, and the statements built from
// it read as the texts they replace.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <string>
#include <string_view>

#include "profile/operations/archive_space/journal_rotation_sql.h"
#include "profile/price_journal/entries/execution_columns.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/tests/store/schema/store_test_db.h"

namespace bw {
namespace {

// The switch has no default, so a compiler can warn when a new kind is not given a type here. The
// empty string after it is reached only by a value outside the three kinds.
std::string_view declared_type(ExecutionColumnKind kind) {
  switch (kind) {
    case ExecutionColumnKind::Key: return "TEXT";
    case ExecutionColumnKind::Phase: return "BLOB";
    case ExecutionColumnKind::Generation: return "INTEGER";
  }
  return "";
}

// Column order matters because kInsertExecution names no columns and binds by position. Its 13
// values are the three identifying texts and prepared as ?1 to ?4, eight NULLs for the later
// phases, and created_generation as ?5. A column moved in the schema alone would put values in the
// wrong cells.
TEST(ExecutionColumnsTest, CustomerSchemaDeclaresTheListInItsOrder) {
  store_test::expect_schema_declares("bw_provider_price_executions", kExecutionColumns, declared_type);
}

// Runs of white space as one space, and none beside punctuation: the token
// sequence SQLite reads.
std::string tokens(std::string_view sql) {
  // The underscore counts as part of a word, as in SQL identifiers. The cast is needed because
  // isalnum is undefined for negative char values.
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string out;
  bool space = false;
  for (char c : sql) {
    // White space is only remembered here; whether it is written depends on the character that
    // follows. Space at the end of the text is therefore dropped.
    if (c == ' ' || c == '\n') {
      space = true;
      continue;
    }
    // "ORDER BY rowid" keeps its spaces, while "terminal,\n         created_generation" becomes
    // "terminal,created_generation". The empty test comes first because back() needs at least one
    // character, and it also drops leading space.
    if (space && !out.empty() && word(out.back()) && word(c)) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The expected texts also pin the NULL handling. A row with 10 bytes in prepared and no later
// phase must size as 10, but adding a NULL length would make the whole sum NULL, hence ifnull on
// every later phase. COALESCE covers the empty table, where sum() itself gives NULL. Only white
// space is evened out, so a change in letter case or column order fails.
TEST(ExecutionColumnsTest, BuiltStatementsReadAsTheTextsTheyReplace) {
  const struct {
    std::string_view built;
    std::string_view written;
  } cases[] = {
      {price_sql::kReplayRows,
       "SELECT execution_id,key_hash,rig_id,prepared,armed,claim_started,\n"
       "         server_claim,provider_claim,write_outcome,readback,settlement,terminal\n"
       "         FROM bw_provider_price_executions ORDER BY created_generation,execution_id"},
      {price_sql::kReplayRowsInTableOrder,
       "SELECT execution_id,key_hash,rig_id,prepared,armed,claim_started,\n"
       "         server_claim,provider_claim,write_outcome,readback,settlement,terminal\n"
       "         FROM bw_provider_price_executions ORDER BY rowid"},
      {price_sql::kReplayRowsWithFacts,
       "SELECT execution_id,key_hash,rig_id,prepared,armed,claim_started,\n"
       "         server_claim,provider_claim,write_outcome,readback,settlement,terminal,\n"
       "         created_generation,rowid FROM bw_provider_price_executions ORDER BY rowid"},
      {price_sql::kExecutionSizes,
       "SELECT count(*),COALESCE(sum(length(prepared)+ifnull(length(armed),0)\n"
       "         +ifnull(length(claim_started),0)+ifnull(length(server_claim),0)\n"
       "         +ifnull(length(provider_claim),0)+ifnull(length(write_outcome),0)\n"
       "         +ifnull(length(readback),0)+ifnull(length(settlement),0)\n"
       "         +ifnull(length(terminal),0)),0),0\n"
       "         FROM bw_provider_price_executions"},
      {price_sql::kExecutionRowAt,
       "SELECT execution_id,key_hash,rig_id,prepared,armed,claim_started,\n"
       "         server_claim,provider_claim,write_outcome,readback,settlement,terminal,\n"
       "         created_generation FROM bw_provider_price_executions WHERE rowid=?1"},
      {price_sql::kReplayRowFacts,
       "SELECT rowid,created_generation,length(prepared)+ifnull(length(armed),0)\n"
       "         +ifnull(length(claim_started),0)+ifnull(length(server_claim),0)\n"
       "         +ifnull(length(provider_claim),0)+ifnull(length(write_outcome),0)\n"
       "         +ifnull(length(readback),0)+ifnull(length(settlement),0)\n"
       "         +ifnull(length(terminal),0)\n"
       "         FROM bw_provider_price_executions ORDER BY created_generation,execution_id"},
      {price_sql::kInsertExecution,
       "INSERT INTO bw_provider_price_executions VALUES(\n"
       "             ?1,?2,?3,?4,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,?5)"},
      {price_sql::kFingerprintExecutions,
       "SELECT execution_id,key_hash,rig_id,prepared,armed,claim_started,server_claim,"
       "provider_claim,write_outcome,readback,settlement,terminal,created_generation "
       "FROM bw_provider_price_executions ORDER BY created_generation,execution_id"},
      {rotation_sql::kExecutionSize,
       "SELECT count(*),COALESCE(sum(typeof(terminal)='null'),0),\n"
       "         COALESCE(sum(length(prepared)+ifnull(length(armed),0)\n"
       "         +ifnull(length(claim_started),0)+ifnull(length(server_claim),0)\n"
       "         +ifnull(length(provider_claim),0)+ifnull(length(write_outcome),0)\n"
       "         +ifnull(length(readback),0)+ifnull(length(settlement),0)\n"
       "         +ifnull(length(terminal),0)),0) FROM bw_provider_price_executions"},
  };
  // Both sides go through tokens(), so line breaks and indentation may differ. The built text is
  // printed untouched on failure to show which statement departed.
  for (const auto& c : cases) EXPECT_EQ(tokens(c.built), tokens(c.written)) << c.built;
}

}  // namespace
}  // namespace bw
