#pragma once
// The history view's source over the open profile: every read goes through
// the profile handle, so the view only ever shows verified journal state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/presentation/history_source.h"

namespace bw {

// One execution row as the history shows it: the change from either prepared
// form (none for a listing-settings operation), the phase of the latest
// envelope, and how its latest entry ended.
OpenExecutionSummary summarise_open_execution(const OpenPriceExecution& execution);

// The kind of the latest journal entry of an execution.
LatestJournalEntry latest_journal_entry(const OpenPriceExecution& execution);

class ProfileHistorySource final : public HistorySource {
 public:
  // `handle` must outlive the source.
  explicit ProfileHistorySource(ProfileHandle& handle) : handle_(handle) {}

  ProfileResult<std::vector<OpenExecutionSummary>> load_open_price_executions() override;
  ProfileResult<ExecutionHistoryPage> fetch_execution_history_page(const std::optional<FinishedExecutionCursor>& after,
                                                                   std::uint16_t limit) override;
  ProfileResult<CompletedPricingPage> fetch_pricing_history_page(const std::optional<CompletedPricingCursor>& after,
                                                                 std::uint16_t limit) override;
  ProfileResult<AutomationHistoryPage> fetch_automation_history_page(std::optional<std::int64_t> after,
                                                                     std::uint16_t limit) override;
  ProfileResult<PendingPricingPage> fetch_pending_pricing_page(const std::optional<std::string>& after,
                                                               std::uint16_t limit) override;
  ProfileResult<std::vector<std::string>> load_automatic_execution_ids() override;
  ProfileResult<std::map<std::string, CycleWrites>> load_cycle_writes() override;
  ProfileResult<std::uint64_t> read_profile_generation() override;
  std::string sealed_history_notice() override;
  std::string archive_check_notice() override;

 private:
  ProfileHandle& handle_;
  // The oldest sealed segment an execution page of this source reached (0:
  // every one): the automatic executions are looked up there and above.
  std::optional<std::uint32_t> oldest_segment_reached_;
};

}  // namespace bw
