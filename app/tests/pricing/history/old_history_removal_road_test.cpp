// The owner removing old price history while an automatic price change
// waits for its outcome: automatic pricing has sealed a few segments when
// MRR's reply to one listing write is lost and the readback gives up, so
// that execution and its result stay open. Nothing seals it while it is
// open, so the removal takes the old segments (oldest first, the newest
// kept) and the reconciliation still settles it from the live journal
// afterwards; once sealed and resolved, its segment may go in turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "app/worker/handle_profile.h"
#include "app/worker/native_profile_operations.h"
#include "profile/operations/archive_space/segment_removal.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw::history_test {
namespace {

class OldHistoryRemoval : public RotatingRigs {
 protected:
  // The execution ids the listing service issued permits for, newest first.
  std::vector<std::string> permitted_newest_first() const {
    std::vector<std::string> out;
    for (const auto& e : listing_service_->accepted("pricing_permit")) out.push_back(member_of(e.body, "execution_id"));
    return {out.rbegin(), out.rend()};
  }

  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const OpenPriceExecution& e : listed_executions()) ids.push_back(e.execution_id());
    return ids;
  }

  std::size_t batches() const {
    std::size_t n = 0;
    for (const auto& r : mrr_->requests()) if (r.target.find("/rig/batch") != std::string::npos) ++n;
    return n;
  }

  std::vector<std::string> unresolved_ids() {
    auto page = fetch_unresolved_results_page(handle(), std::nullopt, 10);
    EXPECT_TRUE(page.ok());
    std::vector<std::string> ids;
    if (page.ok()) {
      for (const auto& r : page->results) ids.push_back(r.provider_execution_id);
    }
    return ids;
  }

  std::set<std::uint32_t> segment_files() const {
    std::set<std::uint32_t> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("journal-archive-") && name.ends_with(".sqlite3")) {
        numbers.insert(static_cast<std::uint32_t>(std::stoul(name.substr(16, 6))));
      }
    }
    return numbers;
  }

};

TEST_F(OldHistoryRemoval, AnOpenOutcomeKeepsItsExecutionLiveAndOldSegmentsStillGo) {
  price_until_sealed(3);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<ArchiveSegmentRecord> sealed = segments();
  ASSERT_EQ(sealed.size(), 3U);

  // MRR applies the next write but its reply is lost, and the readback
  // gives up rather than wait out the write's pacing.
  readback_waits_ = false;
  mrr_->fail_next(testing::FakeMrrFault::ReplyLost, "", "/rig/batch");
  pricing_->decide_next(testing::PricingDecision{"price", "within_policy", kHigh});
  auto lost = run_automatic_cycle(handle(), cycle_environment());
  EXPECT_FALSE((lost.ok() ? lost->value_or("") : "").ends_with("Automatic pricing applied and settled one rig."))
      << step_text(lost);
  const std::vector<std::string> open = unresolved_ids();
  ASSERT_EQ(open.size(), 1U) << step_text(lost);
  const std::string open_id = open.front();
  ASSERT_EQ(permitted_newest_first().front(), open_id);
  {
    auto executions = handle().load_open_price_executions();
    ASSERT_TRUE(executions.ok());
    const auto found = std::find_if(executions->begin(), executions->end(),
                                    [&](const OpenPriceExecution& e) { return e.execution_id() == open_id; });
    ASSERT_NE(found, executions->end());
    EXPECT_FALSE(found->is_terminal());
  }
  // Nothing is sealed while it is open, whatever the measures say.
  EXPECT_FALSE(price_journal_rotation_due(handle(), RotationThresholds{1, 1, 1, 1}).value());

  // The plan names the two oldest segments: none of them holds what the
  // reconciliation needs, and the newest is kept.
  auto plan = plan_archive_segment_removal(handle());
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->first, 1U);
  EXPECT_EQ(plan->through, 2U);
  EXPECT_EQ(plan->kept, 1U);
  EXPECT_FALSE(plan->held_back);
  EXPECT_EQ(plan->bytes, sealed[0].file_bytes + sealed[1].file_bytes);
  // The newest segment never goes.
  {
    auto refused = remove_through(3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Conflict);
  }
  EXPECT_EQ(segments(), sealed);

  auto removed = remove_through(plan->through);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->removed, 2U);
  EXPECT_EQ(removed->freed_bytes, plan->bytes);
  EXPECT_FALSE(removed->files_left);
  EXPECT_EQ(segments(), std::vector<ArchiveSegmentRecord>{sealed[2]});
  EXPECT_EQ(segment_files(), (std::set<std::uint32_t>{3}));
  // History lists the kept segment's executions, newest first; the open
  // one is not finished yet.
  const std::size_t gone = sealed[0].execution_count + sealed[1].execution_count;
  std::vector<std::string> expected = permitted_newest_first();
  expected.erase(expected.begin());  // the open one
  expected.resize(expected.size() - gone);
  EXPECT_EQ(listed_ids(), expected);
  EXPECT_EQ(unresolved_ids(), open);

  // The reconciliation reads back what MRR holds and settles it, without
  // writing the listing again.
  const std::size_t writes = batches();
  readback_waits_ = true;
  advance(60);
  auto resumed = run_automatic_cycle(handle(), cycle_environment());
  ASSERT_TRUE(resumed.ok()) << step_text(resumed);
  EXPECT_TRUE(unresolved_ids().empty()) << step_text(resumed);
  EXPECT_EQ(batches(), writes);
  const std::vector<OpenPriceExecution> after = listed_executions();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().execution_id(), open_id);
  EXPECT_EQ(after.front().state, ExecutionState::TerminalSettled);
  ++settled_;
  advance(kCadence);

  // Sealed once it is resolved: segment 4 holds it, and once a newer one
  // stands that segment may go too.
  price_until_sealed(5);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<ArchiveSegmentRecord> later = segments();
  ASSERT_EQ(later.size(), 3U);
  {
    const std::vector<std::string> listed = listed_ids();
    ASSERT_NE(std::find(listed.begin(), listed.end(), open_id), listed.end());
  }
  auto next = plan_archive_segment_removal(handle());
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->first, 3U);
  EXPECT_EQ(next->through, 4U);
  EXPECT_FALSE(next->held_back);
  ASSERT_TRUE(remove_through(4).ok());
  EXPECT_EQ(segment_files(), (std::set<std::uint32_t>{5}));
  const std::vector<std::string> kept = listed_ids();
  EXPECT_EQ(std::find(kept.begin(), kept.end(), open_id), kept.end());
  std::vector<std::string> newest = permitted_newest_first();
  newest.resize(newest.size() - gone - later[0].execution_count - later[1].execution_count);
  EXPECT_EQ(kept, newest);

  // Reopened, the profile reads the same and nothing removed comes back.
  handle_.reset();
  handle_.emplace(make_handle(std::string(kServiceIssuer), review_test::kAccount));
  EXPECT_TRUE(handle().usable());
  EXPECT_EQ(listed_ids(), kept);
  EXPECT_EQ(segment_files(), (std::set<std::uint32_t>{5}));
}

}  // namespace
}  // namespace bw::history_test
