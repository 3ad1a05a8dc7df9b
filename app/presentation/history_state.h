#pragma once
// The worker's own state of the history view: which profile and generation
// it shows, how far each list has been paged and where the next page starts,
// and the rig names used in labels. The window sees only the published view.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/history_records.h"
#include "profile/operations/archive_history/finished_execution_cursor.h"
#include "profile/price_journal/exchanges/pricing_pages.h"

namespace bw {

struct HistoryState {
  std::optional<std::uint64_t> loaded_generation;
  std::optional<std::int64_t> automation_cursor;  // history id to continue after
  std::string notice;
  std::vector<HistoryRow> price_rows;
  std::vector<HistoryRow> automation_rows;
  std::vector<HistoryRow> open_execution_rows;
  std::vector<HistoryRow> pending_rows;
  HistoryView published;
  std::optional<std::string> profile_path;
  std::optional<CompletedPricingCursor> price_cursor;
  // The finished executions page beside the exchanges: one "more price"
  // request extends both.
  std::optional<FinishedExecutionCursor> execution_cursor;
  std::optional<std::string> pending_cursor;
  std::uint64_t price_pages = 0;
  std::uint64_t automation_pages = 0;
  std::uint64_t pending_pages = 0;
  RigNames rig_names;
  // The executions of the loaded shared-rate cycles and their number of
  // rigs, for the price rows paged in later.
  std::map<std::string, std::size_t> shared_rate_executions;
  std::uint8_t load_state = kHistoryLoading;
  // Which sealed history files History leaves out, and why; empty when
  // every one is readable.
  std::string sealed_history_notice;
  // Its part that follows the digest check of the sealed files, as it was
  // when the notice was made.
  std::string archive_check_notice;
};

// The state before any profile is open: its published view says to open one.
HistoryState build_no_profile_history_view();

}  // namespace bw
