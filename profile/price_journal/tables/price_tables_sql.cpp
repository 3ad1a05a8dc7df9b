/*
 * Builds one select and one update text for each execution phase on first use and hands out
 * references to them by phase_index, so kExecutionPhaseNames must list its columns in that same
 * order. The texts stay unchanged until the program exits.
 */
#include "profile/price_journal/tables/price_tables_sql.h"

#include <array>

namespace bw::price_sql {

namespace {

struct PhaseStatements {
  std::array<std::string, kExecutionPhaseCount> select;
  std::array<std::string, kExecutionPhaseCount> update;
};

// Built once from the fixed column names and nothing else.
const PhaseStatements& phase_statements() {
  static const PhaseStatements statements = [] {
    PhaseStatements s;
    for (std::size_t i = 0; i < kExecutionPhaseCount; ++i) {
      const std::string column(kExecutionPhaseNames[i]);
      s.select[i] = "SELECT " + column + " FROM bw_provider_price_executions WHERE execution_id=?1";
      // With IS NULL, an update of a filled cell matches no row: that shows as zero changed rows,
      // not as an SQL error.
      s.update[i] = "UPDATE bw_provider_price_executions SET " + column +
                    "=?1\n             WHERE execution_id=?2 AND " + column + " IS NULL";
    }
    return s;
  }();
  return statements;
}

}  // namespace

const std::string& stored_cell(ExecutionPhase phase) {
  return phase_statements().select[phase_index(phase)];
}

const std::string& write_once_update(ExecutionPhase phase) {
  return phase_statements().update[phase_index(phase)];
}

}  // namespace bw::price_sql
