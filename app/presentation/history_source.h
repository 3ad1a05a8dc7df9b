#pragma once
// What the history view reads of the open profile. The worker's profile
// handle answers these from the customer database; tests and the benchmark
// answer them from memory. Every read either returns all it was asked for or
// fails; nothing partial.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/history/history_records.h"
#include "profile/operations/archive_history/finished_execution_cursor.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/exchanges/pricing_pages.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/profile_error.h"
#include "profile/store/database/profile_generation.h"

namespace bw {

// The change a prepared execution carries, from either prepared form.
struct PreparedPriceChange {
  std::string currency;
  std::string previous_price;
  std::string new_price;
  // The hash unit both prices are per ("th"), as the execution recorded it;
  // empty when it recorded none.
  std::string unit{};
  // The rig's advertised hash rate in the listing the execution started
  // from ("40", "th"); empty when it recorded none.
  std::string advertised_capacity{};
  std::string advertised_unit{};
};

// The latest journal entry of an execution as the history shows it.
enum class LatestJournalEntry : std::uint8_t {
  None,  // nothing after the prepared phase
  NonTerminal,
  TerminalApplied,
  TerminalNotApplied,
  TerminalHeld,
  TerminalNotSent,
  PostClaimNotSent,
  AttemptedNotApplied,
  ObservedAfterUnknown,
};

constexpr bool is_terminal_entry(LatestJournalEntry entry) {
  return entry != LatestJournalEntry::None && entry != LatestJournalEntry::NonTerminal;
}

// One open price execution, summarised for display.
struct OpenExecutionSummary {
  std::string execution_id;
  std::string rig_id;
  std::optional<PreparedPriceChange> change;  // none for a listing-settings operation
  ExecutionPhase phase = ExecutionPhase::Prepared;
  LatestJournalEntry latest = LatestJournalEntry::None;
  std::uint64_t completed_at = 0;  // Unix seconds
  // The last readback showed the listing as it was before the change: a
  // refused write, or one whose outcome was unknown.
  bool kept_old_price = false;
  // MiningRigRentals answered the listing write as accepted: a later
  // readback that closed it still leaves that known.
  bool write_accepted = false;
  // Whether an automatic cycle started it; none when that was not read.
  std::optional<bool> automatic{};
  // How many rigs the shared rate it wrote was for; 0 for a rig priced
  // alone, or when that was not read.
  std::size_t shared_rate_rigs = 0;
};

// What one automatic cycle wrote, from its result rows: the executions it
// started, the rigs whose price settled, and how many rigs its shared rate
// was for (0 for a rig priced alone).
struct CycleWrites {
  std::vector<std::string> execution_ids;
  std::vector<std::string> settled_rig_ids;
  std::size_t shared_rate_rigs = 0;
};

// A page of finished executions, newest first, across the live journal and
// the sealed segments.
struct ExecutionHistoryPage {
  std::vector<OpenExecutionSummary> entries;
  std::optional<FinishedExecutionCursor> next;
};

class HistorySource {
 public:
  virtual ~HistorySource() = default;
  // The live journal's executions; History lists the open ones from here
  // and the finished ones from the execution pages.
  virtual ProfileResult<std::vector<OpenExecutionSummary>> load_open_price_executions() = 0;
  virtual ProfileResult<ExecutionHistoryPage> fetch_execution_history_page(
      const std::optional<FinishedExecutionCursor>& after, std::uint16_t limit) = 0;
  virtual ProfileResult<CompletedPricingPage> fetch_pricing_history_page(
      const std::optional<CompletedPricingCursor>& after, std::uint16_t limit) = 0;
  // Newest first, the live rows and then the sealed ones: each entry's
  // history_id is its position in the list, `after` the one to continue below.
  virtual ProfileResult<AutomationHistoryPage> fetch_automation_history_page(std::optional<std::int64_t> after,
                                                                             std::uint16_t limit) = 0;
  virtual ProfileResult<PendingPricingPage> fetch_pending_pricing_page(const std::optional<std::string>& after,
                                                                       std::uint16_t limit) = 0;
  // The ids of the executions automatic cycles started.
  virtual ProfileResult<std::vector<std::string>> load_automatic_execution_ids() = 0;
  // What the cycles whose results are still held wrote, by cycle id, in one
  // read. A source that keeps no result rows answers none, and a cycle's
  // row then reads by its stored outcome alone.
  virtual ProfileResult<std::map<std::string, CycleWrites>> load_cycle_writes() {
    return std::map<std::string, CycleWrites>{};
  }
  // The verified profile snapshot's generation.
  virtual ProfileResult<std::uint64_t> read_profile_generation() = 0;
  // The sealed history files the pages leave out (missing or damaged), in
  // the owner's words; empty when there are none.
  virtual std::string sealed_history_notice() { return {}; }
  // Its part that follows the sealed files' digest check, read from memory
  // without waiting for that check: what it found so far, and whether it is
  // still running.
  virtual std::string archive_check_notice() { return {}; }
};

}  // namespace bw
