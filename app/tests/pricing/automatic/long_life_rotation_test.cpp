// Automatic pricing over ten rigs for many visits, against the fake maker's
// service and the fake MRR, with a live journal sealed after a few
// executions: every visit changes its rig's price through the whole
// permit chain, the journal is sealed at least five times, nothing reaches
// a limit and no execution is left open. History then lists every price
// change in the order MRR received it, across the live journal and the
// sealed segments, whose chain verifies, and the reopened profile reads the
// same. The automation rows are sealed with the rest: the live automation
// tables stay bounded across the rotations, History lists every automatic
// cycle, and the disk spent per visit (the live file and the segments)
// stays within what a year of visits may take.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/presentation/profile_history_source.h"
#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/economics_sync.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/tests/pricing/automatic/listing_road_fixture.h"
#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "client/service/service_api.h"
#include "core/tests/listing/listing_fixtures.h"
#include "platform/credentials/credential_document.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/archive_history/automation_history_across_segments.h"
#include "profile/operations/archive_history/pricing_history_across_segments.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/sealed_automation_rows.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"

namespace bw {
namespace {

using automatic_test::kCadence;
using automatic_test::kNow;

constexpr std::size_t kRigs = 10;
// Enough visits that the rotations seal automation rows beyond the newest
// ones the live store keeps.
constexpr std::size_t kRounds = 4;
// A sealed Review -> Apply may take 9 KB of disk; the automation tables a
// few pages more than once the kept rows were all there (the rows of the
// visits since the last rotation).
constexpr std::uint64_t kChangedVisitBytes = 9 * 1024;
constexpr std::int64_t kAutomationSlackPages = 8;
using history_test::kHigh;
using history_test::kLow;
using history_test::kNever;
using history_test::member_of;

class LongLife : public history_test::RotatingRigs {
 protected:
  LongLife() : RotatingRigs(kRigs, false) {}

  // The rig and price of every /rig/batch MRR accepted, in order.
  std::vector<std::string> batch_prices() const {
    std::vector<std::string> out;
    for (const auto& r : mrr_->requests()) {
      if (r.target.find("/rig/batch") == std::string::npos) continue;
      out.push_back(r.body.find(kHigh) != std::string::npos ? kHigh : kLow);
    }
    return out;
  }

  // The execution ids the listing service issued permits for, in order.
  std::vector<std::string> permitted_executions() const {
    std::vector<std::string> out;
    for (const auto& e : listing_service_->accepted("pricing_permit")) out.push_back(member_of(e.body, "execution_id"));
    return out;
  }

  // Every finished price execution History pages (newest first, the live
  // journal and then the segments), turned oldest first.
  std::vector<OpenPriceExecution> listed_oldest_first() {
    const std::vector<OpenPriceExecution> newest_first = listed_executions(7);
    return {newest_first.rbegin(), newest_first.rend()};
  }

  // The live file and the sealed segments, in bytes on disk.
  std::uint64_t disk_bytes() {
    const int folder = handle().store().directory().handle();
    std::uint64_t total = 0;
    const auto add = [&](const std::string& name) {
      struct stat status {};
      if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        total += static_cast<std::uint64_t>(status.st_size);
      }
    };
    add("customer.sqlite3");
    add("customer.sqlite3-journal");
    for (const ArchiveSegmentRecord& record : segments()) add(archive_segment_name(record.number));
    return total;
  }
  std::int64_t automation_pages() {
    auto use = handle().store().connection().statement(
        "SELECT count(*) FROM dbstat WHERE name GLOB 'bw_native_automation_*'");
    EXPECT_TRUE(use.ok());
    if (!use || !use->step_row()) return -1;
    auto value = use->int64_column(0);
    return value ? *value : -1;
  }
  std::int64_t live_rows(const std::string& table) {
    auto use = handle().store().connection().statement("SELECT count(*) FROM " + table);
    EXPECT_TRUE(use.ok());
    if (!use || !use->step_row()) return -1;
    auto value = use->int64_column(0);
    return value ? *value : -1;
  }
  // Every automatic cycle History lists, newest first, across the live rows
  // and the segments.
  std::vector<std::string> listed_cycles() {
    std::vector<std::string> out;
    std::optional<std::int64_t> cursor;
    for (;;) {
      auto page = fetch_automation_history_across_segments(handle(), cursor, 7);
      EXPECT_TRUE(page.ok());
      if (!page.ok()) break;
      for (const AutomationHistoryRow& row : page->entries) out.push_back(row.cycle_id);
      if (!page->next_after) break;
      cursor = page->next_after;
    }
    return out;
  }
  // Every finished exchange History pages, newest first, across the live
  // table and the segments.
  std::vector<CompletedPricingEntry> pricing_history() {
    std::vector<CompletedPricingEntry> out;
    std::optional<CompletedPricingCursor> cursor;
    for (;;) {
      auto page = fetch_pricing_history_across_segments(handle(), cursor, 50);
      EXPECT_TRUE(page.ok());
      if (!page.ok()) break;
      out.insert(out.end(), page->entries.begin(), page->entries.end());
      if (!page->next) break;
      cursor = page->next;
    }
    return out;
  }
};

TEST_F(LongLife, TenRigsThroughFiveRotationsChangeEveryPriceAndHistoryListsThemAll) {
  const std::size_t visits = kRigs * kRounds;
  std::size_t rotations = 0;
  std::vector<std::string> expected_prices;
  bool queued = false;  // a decision waits for the next Review
  // The automation tables' pages once the live store keeps all it keeps.
  std::optional<std::int64_t> automation_pages_kept;
  for (std::size_t round = 0; round < kRounds; ++round) {
    const char* price = round % 2 == 0 ? kHigh : kLow;
    for (std::size_t visit = 0; visit < kRigs;) {
      if (!queued) pricing_->decide_next(testing::PricingDecision{"price", "within_policy", price});
      queued = true;
      const std::size_t sealed_before = segments().size();
      auto stepped = run_automatic_cycle(handle(), cycle_environment());
      ASSERT_TRUE(stepped.ok()) << stepped.error().message << " "
                                << (stepped.error().error ? std::to_string(static_cast<int>(stepped.error().error->kind)) + " " + std::string(profile_error_name(stepped.error().error->profile.kind))
                                                          : std::string())
                                << " after " << expected_prices.size() << " visits, " << rotations << " rotations"
                                << trail();
      if (segments().size() != sealed_before) {
        // The rotating step starts no cycle and spends no decision.
        ASSERT_EQ(segments().size(), sealed_before + 1);
        ASSERT_FALSE(stepped->has_value());
        ++rotations;
        // What the live store keeps of the automation tables is bounded,
        // whatever number of visits came before.
        EXPECT_LE(live_rows("bw_native_automation_history"), std::int64_t{kLiveHistoryRowsKept});
        EXPECT_LE(live_rows("bw_native_automation_cycles"), std::int64_t{kLiveHistoryRowsKept});
        EXPECT_LE(live_rows("bw_native_automation_results"), std::int64_t{kLiveHistoryRowsKept});
        // Once the kept rows are all there, the automation tables' pages
        // no longer grow.
        if (!automation_pages_kept &&
            live_rows("bw_native_automation_history") == std::int64_t{kLiveHistoryRowsKept}) {
          automation_pages_kept = automation_pages();
        }
        continue;
      }
      ASSERT_TRUE(stepped->value_or("").ends_with("Automatic pricing applied and settled one rig."))
          << stepped->value_or("");
      expected_prices.push_back(price);
      queued = false;
      ++visit;
      advance(kCadence);
    }
  }
  EXPECT_GE(rotations, 5U);
  EXPECT_EQ(batch_prices(), expected_prices);
  // Rows beyond the kept ones were sealed.
  std::uint64_t sealed_cycles = 0;
  for (const ArchiveSegmentRecord& record : segments()) {
    auto segment = open_archive_segment(handle().store().directory(), record, handle().admission().binding);
    ASSERT_TRUE(segment.ok()) << record.number;
    auto page = page_sealed_automation_history(*segment, std::nullopt, 256);
    ASSERT_TRUE(page.ok()) << record.number;
    sealed_cycles += page->entries.size();
  }
  EXPECT_EQ(sealed_cycles + static_cast<std::uint64_t>(live_rows("bw_native_automation_history")), visits);
  EXPECT_GT(sealed_cycles, 0U);
  // The disk per visit. The segments hold every sealed visit within what
  // a Review -> Apply may take sealed, their automation rows and each
  // file's own pages included; the automation tables keep their size once
  // the live store holds all it keeps.
  std::uint64_t sealed_bytes = 0;
  for (const ArchiveSegmentRecord& record : segments()) sealed_bytes += record.file_bytes;
  const std::uint64_t live_bytes = disk_bytes() - sealed_bytes;
  const auto live_executions = static_cast<std::uint64_t>(live_rows("bw_provider_price_executions"));
  ASSERT_LT(live_executions, visits);
  const std::uint64_t sealed_per_visit = sealed_bytes / (visits - live_executions);
  std::printf("disk for %zu visits: %llu bytes sealed (%llu per visit), %llu live with its journal; %llu per visit\n",
              visits, static_cast<unsigned long long>(sealed_bytes), static_cast<unsigned long long>(sealed_per_visit),
              static_cast<unsigned long long>(live_bytes),
              static_cast<unsigned long long>((sealed_bytes + live_bytes) / visits));
  EXPECT_LE(sealed_per_visit, kChangedVisitBytes);
  ASSERT_TRUE(automation_pages_kept.has_value());
  EXPECT_LE(automation_pages(), *automation_pages_kept + kAutomationSlackPages);

  auto check_history = [&]() -> std::tuple<std::vector<std::string>, std::size_t, std::vector<std::string>> {
    // Every price change, in the order MRR received it, each settled.
    const std::vector<OpenPriceExecution> executions = listed_oldest_first();
    std::vector<std::string> ids;
    for (const OpenPriceExecution& e : executions) {
      EXPECT_EQ(e.state, ExecutionState::TerminalSettled) << e.execution_id();
      ids.push_back(e.execution_id());
    }
    EXPECT_EQ(ids, permitted_executions());
    EXPECT_EQ(ids.size(), visits);
    // The finished exchanges are paged newest first without a gap or a
    // repeat, and none is left open.
    const std::vector<CompletedPricingEntry> history = pricing_history();
    std::uint64_t stored = 0;
    auto live = list_pricing_history(handle());
    EXPECT_TRUE(live.ok());
    if (live.ok()) stored += live->size();
    for (const ArchiveSegmentRecord& record : segments()) stored += record.pricing_row_count;
    EXPECT_EQ(history.size(), stored);
    for (std::size_t i = 1; i < history.size(); ++i) {
      const auto& newer = history[i - 1];
      const auto& older = history[i];
      EXPECT_TRUE(newer.completed_generation > older.completed_generation ||
                  (newer.completed_generation == older.completed_generation && newer.request_id > older.request_id))
          << i;
    }
    auto pending = list_pending_pricing_requests(handle());
    EXPECT_TRUE(pending.ok() && pending->empty());
    // The chain of segment records verifies, and so does every segment.
    const std::vector<ArchiveSegmentRecord> records = segments();
    EXPECT_EQ(records.size(), rotations);
    for (const ArchiveSegmentRecord& record : records) {
      EXPECT_TRUE(open_archive_segment(handle().store().directory(), record, handle().admission().binding).ok())
          << record.number;
    }
    // History marks every one of them automatic, the sealed ones too, once
    // its pages reached them.
    {
      ProfileHistorySource source(handle());
      std::vector<std::string> shown;
      std::optional<FinishedExecutionCursor> cursor;
      for (;;) {
        auto page = source.fetch_execution_history_page(cursor, 16);
        EXPECT_TRUE(page.ok());
        if (!page.ok()) break;
        for (const OpenExecutionSummary& e : page->entries) shown.push_back(e.execution_id);
        if (!page->next) break;
        cursor = page->next;
      }
      auto automatic = source.load_automatic_execution_ids();
      EXPECT_TRUE(automatic.ok());
      if (automatic.ok()) {
        const std::set<std::string> marked(automatic->begin(), automatic->end());
        EXPECT_EQ(shown.size(), visits);
        for (const std::string& id : shown) EXPECT_EQ(marked.count(id), 1U) << id;
      }
    }
    // Every automatic cycle, once, newest first.
    const std::vector<std::string> cycles = listed_cycles();
    EXPECT_EQ(cycles.size(), visits);
    EXPECT_EQ(std::set<std::string>(cycles.begin(), cycles.end()).size(), cycles.size());
    return std::tuple{ids, history.size(), cycles};
  };
  const auto before = check_history();

  // Reopened, the profile opens and reads the same.
  handle_.reset();
  handle_.emplace(make_handle(std::string(kServiceIssuer), review_test::kAccount));
  EXPECT_TRUE(handle().usable());
  EXPECT_EQ(check_history(), before);
}

// Visits the service only holds never change a price, so no price journal
// is started; their finished exchanges still fill the pricing table. The
// step rotates them once they pass the threshold: it starts the journal
// bound as a first Apply binds it, seals the exchanges, and the live
// table shrinks while History lists every one; the visits go on holding.
TEST_F(LongLife, HeldVisitsAloneAreSealedOnceTheirExchangesPassTheThreshold) {
  constexpr std::uint64_t kRowsDue = 12;
  thresholds_ = RotationThresholds{kNever, kNever, kNever, kRowsDue};
  std::size_t held = 0;
  std::uint64_t finished_before_seal = 0;
  bool queued = false;
  for (int guard = 0; segments().size() < 2; ++guard) {
    ASSERT_LT(guard, 100) << "never sealed";
    if (!queued) pricing_->decide_next(testing::PricingDecision{"hold", "within_policy"});
    queued = true;
    const std::size_t sealed_before = segments().size();
    auto live = list_pricing_history(handle());
    ASSERT_TRUE(live.ok());
    auto stepped = run_automatic_cycle(handle(), cycle_environment());
    ASSERT_TRUE(stepped.ok()) << step_text(stepped);
    if (segments().size() != sealed_before) {
      ASSERT_FALSE(stepped->has_value());
      if (sealed_before == 0) finished_before_seal = live->size();
      continue;
    }
    const std::string sentence = stepped->value_or("");
    ASSERT_TRUE(sentence.rfind("Automatic pricing held", 0) == 0 || sentence.rfind("Automatic pricing retained", 0) == 0)
        << sentence << trail();
    queued = false;
    ++held;
    advance(kCadence);
  }
  EXPECT_TRUE(permitted_executions().empty());
  const std::vector<ArchiveSegmentRecord> records = segments();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_GE(finished_before_seal, kRowsDue);
  EXPECT_EQ(records[0].pricing_row_count, finished_before_seal);
  EXPECT_EQ(records[0].execution_count, 0U);
  EXPECT_EQ(records[1].previous_segment_digest, records[0].segment_digest);
  auto state = handle().read_profile_snapshot();
  ASSERT_TRUE(state.ok());
  const auto& head = state->snapshot.document.provider_price_journal_head;
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(same_nonce_store_binding(head->registration, journal_binding_));
  EXPECT_EQ(head->sequence, 0U);
  auto live = list_pricing_history(handle());
  ASSERT_TRUE(live.ok());
  EXPECT_LT(live->size(), kRowsDue);
  // Every held visit's exchanges, live and sealed, once each.
  const std::vector<CompletedPricingEntry> history = pricing_history();
  EXPECT_EQ(history.size(), live->size() + records[0].pricing_row_count + records[1].pricing_row_count);
  std::set<std::string> ids;
  for (const CompletedPricingEntry& entry : history) ids.insert(entry.request_id);
  EXPECT_EQ(ids.size(), history.size());
  EXPECT_EQ(listed_cycles().size(), held);
}

}  // namespace
}  // namespace bw
