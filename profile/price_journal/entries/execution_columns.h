#pragma once
// The columns of the provider price execution table, once, in their stored
// order. Every statement that names them all is built from this list at
// compile time (fixed_statement_text.h), as the per-phase statements are
// built from the phase names. The table's CREATE text in the customer schema
// stays as it is written there; a test holds it to this list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "profile/price_journal/entries/execution_phase.h"
#include "profile/sqlite/fixed_statement_text.h"

namespace bw {

enum class ExecutionColumnKind : std::uint8_t {
  Key,         // TEXT, set when the row is made
  Phase,       // one phase's BLOB cell
  Generation,  // the store generation that made the row
};

struct ExecutionColumn {
  std::string_view name;
  ExecutionColumnKind kind;
  // Bound by the row's INSERT and NOT NULL; any other column is NULL until
  // its phase is written.
  bool set_at_insert;
};

constexpr ExecutionColumn execution_phase_column(ExecutionPhase phase) {
  return {execution_phase_name(phase), ExecutionColumnKind::Phase, phase == ExecutionPhase::Prepared};
}

inline constexpr std::array<ExecutionColumn, 13> kExecutionColumns = {{
    {"execution_id", ExecutionColumnKind::Key, true},
    {"key_hash", ExecutionColumnKind::Key, true},
    {"rig_id", ExecutionColumnKind::Key, true},
    execution_phase_column(ExecutionPhase::Prepared),
    execution_phase_column(ExecutionPhase::Armed),
    execution_phase_column(ExecutionPhase::ClaimStarted),
    execution_phase_column(ExecutionPhase::ServerClaim),
    execution_phase_column(ExecutionPhase::ProviderClaim),
    execution_phase_column(ExecutionPhase::WriteOutcome),
    execution_phase_column(ExecutionPhase::Readback),
    execution_phase_column(ExecutionPhase::Settlement),
    execution_phase_column(ExecutionPhase::Terminal),
    {"created_generation", ExecutionColumnKind::Generation, true},
}};

// What a row read takes: every column but the generation, in list order.
constexpr bool in_execution_row(const ExecutionColumn& column) {
  return column.kind != ExecutionColumnKind::Generation;
}

inline constexpr std::size_t kExecutionRowColumnCount = [] {
  std::size_t count = 0;
  for (const ExecutionColumn& column : kExecutionColumns) {
    if (in_execution_row(column)) ++count;
  }
  return count;
}();

// The phase cells are the phase names, each once and in phase order.
static_assert([] {
  std::size_t phase = 0;
  for (const ExecutionColumn& column : kExecutionColumns) {
    if (column.kind != ExecutionColumnKind::Phase) continue;
    if (phase >= kExecutionPhaseCount || column.name != kExecutionPhaseNames[phase]) return false;
    ++phase;
  }
  return phase == kExecutionPhaseCount;
}());

enum class ExecutionColumnSet : std::uint8_t {
  Table,  // every column, in the table's order
  Row,    // the columns of a row read (in_execution_row)
};

// The set's names joined by commas, each between `open` and `close`.
constexpr SqlText execution_column_names(ExecutionColumnSet set, std::string_view open = {},
                                         std::string_view close = {}) {
  SqlText out;
  for (const ExecutionColumn& column : kExecutionColumns) {
    if (set == ExecutionColumnSet::Row && !in_execution_row(column)) continue;
    if (!out.empty()) out += ',';
    out += open;
    out += column.name;
    out += close;
  }
  return out;
}

// The VALUES of the row's INSERT in table order: a numbered parameter for
// each column set at insert, NULL for the rest.
constexpr SqlText execution_insert_values() { return insert_values_of(kExecutionColumns); }

// The sum of a row's phase cell lengths, from the record header alone:
// length() of the bare column, ifnull() where the cell may be absent.
constexpr SqlText execution_phase_cell_lengths() {
  SqlText out;
  for (const ExecutionColumn& column : kExecutionColumns) {
    if (column.kind != ExecutionColumnKind::Phase) continue;
    if (!out.empty()) out += '+';
    if (column.set_at_insert) {
      out += "length(";
      out += column.name;
      out += ')';
    } else {
      out += "ifnull(length(";
      out += column.name;
      out += "),0)";
    }
  }
  return out;
}

// Whether a row is still open, from the record header alone: typeof() of the
// bare terminal column, where `terminal IS NULL` would read the cell.
constexpr SqlText execution_terminal_unset() {
  return "typeof(" + SqlText(execution_phase_name(ExecutionPhase::Terminal)) + ")='null'";
}

}  // namespace bw
