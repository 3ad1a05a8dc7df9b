#pragma once
// A profile store with history rows written through plain SQL and the
// verified cycle records those rows are checked against, held in memory in
// place of the automation store's cycle read.

#include <map>
#include <string>

#include "profile/automation_history/history_records.h"
#include "profile/tests/safety_copy/profile_store_fixture.h"

namespace bw::history_test {

using profile_store_test::error_of;
using profile_store_test::exec_sql;
using profile_store_test::kStoreGeneration;

class HistoryStore : public profile_store_test::ProfileStore {
 public:
  // A history row and a cycle record that agrees with it.
  void add(std::int64_t history_id, std::int64_t terminal_at, std::string_view outcome = "applied",
           std::uint64_t recorded_generation = 1) {
    const std::string cycle_id = "cycle-" + std::to_string(history_id);
    exec_sql(connection(), "INSERT INTO bw_native_automation_history VALUES(" + std::to_string(history_id) + ",'" +
                               cycle_id + "','" + std::string(outcome) + "'," + std::to_string(terminal_at) +
                               ",'done'," + std::to_string(recorded_generation) + ")");
    auto parsed = parse_cycle_outcome(outcome);
    cycles_[cycle_id] = HistoryCycle{
        cycle_id, HistoryCycleTerminal{parsed ? *parsed : CycleOutcome::Failed,
                                       static_cast<std::uint64_t>(terminal_at), "done"}};
  }

  HistoryCycleRead cycle_read() {
    return [this](SqliteConnection&, std::uint64_t generation,
                  const std::string& cycle_id) -> ProfileResult<HistoryCycle> {
      generations_seen_.push_back(generation);
      if (failure_) return profile_error(*failure_);
      auto found = cycles_.find(cycle_id);
      if (found == cycles_.end()) return profile_error(ProfileErrorKind::Database);
      return found->second;
    };
  }

  SqliteConnection& store_connection() { return connection(); }
  HistoryCycleTerminal& terminal_of(const std::string& cycle_id) { return *cycles_[cycle_id].terminal; }

  std::map<std::string, HistoryCycle> cycles_;
  std::optional<ProfileErrorKind> failure_;
  std::vector<std::uint64_t> generations_seen_;
};

}  // namespace bw::history_test
