// Automatic pricing over ten rigs for many visits, against the fake maker's
// service and the fake MRR, with a live journal sealed after a few
// executions: every visit changes its rig's price through the whole
// permit chain, the journal is sealed at least five times, nothing reaches
// a limit and no execution is left open. History then lists every price
// change in the order MRR received it, across the live journal and the
// sealed segments, whose chain verifies, and the reopened profile reads the
// same.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/automatic/cycle_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/economics_sync.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/tests/pricing/automatic/listing_road_fixture.h"
#include "client/service/service_api.h"
#include "core/tests/listing/listing_fixtures.h"
#include "platform/credentials/credential_document.h"
#include "profile/journal_archive/archive_reads.h"
#include "profile/operations/archive_history/execution_history_across_segments.h"
#include "profile/operations/archive_history/pricing_history_across_segments.h"
#include "profile/operations/economics/economics_operations.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"

namespace bw {
namespace {

using automatic_test::kCadence;
using automatic_test::kNow;

constexpr std::size_t kRigs = 10;
constexpr std::size_t kRounds = 2;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// The two prices every rig moves between, a 20 % step either way at most.
constexpr const char* kLow = "0.0001";
constexpr const char* kHigh = "0.00012";

std::string member_of(const std::string& body, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const auto at = body.find(key);
  if (at == std::string::npos) return {};
  const auto end = body.find('"', at + key.size());
  return body.substr(at + key.size(), end - at - key.size());
}

class LongLife : public automatic_test::ListingRoadProfile<automatic_test::AutomaticProfile> {
 protected:
  void SetUp() override {
    ListingRoadProfile::SetUp();
    for (std::size_t i = 0; i < kRigs; ++i) rigs_.push_back(std::to_string(101 + i));
    save_policy(rigs_);

    testing::FakeMrrAccount account;
    account.api_key = "KEYabcdefgh01234";
    account.api_secret = "SECRETabcdefgh01234";
    mrr_ = std::make_unique<testing::FakeMrr>(*pki_, account);
    const PreparedPricingContext base = context_for(rigs_.front());
    testing::PricingScenario pricing;
    pricing.session = service_binding(base);
    // Each recommendation names its own rig's synchronized economics.
    pricing.economics_of = [this](const std::string& rig) -> std::optional<testing::PricingEconomicsHead> {
      const auto found = economics_.find(rig);
      if (found == economics_.end()) return std::nullopt;
      return found->second;
    };
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, pricing);
    for (const std::string& rig : rigs_) {
      Json listed = testing::FakeMrr::sample_rig(rig, account.owner);
      listed["price"]["BTC"]["autoprice"] = false;
      listed["price"]["BTC"]["price"] = kLow;
      listed["hashrate"]["advertised"]["hash"] = "100.5";
      mrr_->put_rig(std::move(listed));
      testing::PricingEconomicsHead quoted;
      sync_quoted_economics(rig, context_for(rig), quoted);
      ASSERT_FALSE(HasFatalFailure());
      economics_[rig] = quoted;
    }
    NonceStore store = open_nonce(account.api_key);
    journal_binding_ = make_nonce_store_binding(std::string(32, 'a'), store.file).value();
    credentials_ = [key = account.api_key, secret = account.api_secret]() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(key, secret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };

    // The permit chain goes to a listing service of its own, under the
    // same session and service key.
    open_listing_service(pricing.session);
    open_marketplace_access(credentials_, [this](std::uint64_t seconds) { advance(seconds); });
    turn_on(static_cast<std::int64_t>(kNow));
  }

  // The listing as MRR holds it now.
  ListingSnapshot listing(const std::string& rig) {
    ListingSnapshot snapshot = testing_listing::sample_snapshot();
    snapshot.rig_id = std::stoull(rig);
    snapshot.autoprice = false;
    snapshot.advertised_capacity = "100.5";
    snapshot.price = mrr_->rig(rig).value()["price"]["BTC"]["price"].get<std::string>();
    return snapshot;
  }

  // Without a shared-rate context preparer every rig is reviewed alone.
  AutomaticCycleEnvironment cycle_environment() {
    AutomaticCycleEnvironment env;
    env.review = ReviewProfile::environment();
    env.review.rotation_thresholds = thresholds_;
    env.pacing_clock = &pacing_clock_;
    // No rig shares a rate, so no cohort member is ever priced.
    CohortApplyEnvironment cohort;
    cohort_account_.context = [this](const std::string& rig, const std::string&, std::uint64_t) {
      return std::optional<PreparedPricingContext>(context_for(rig));
    };
    cohort_account_.listing = [this](const std::string& rig, const std::string&) {
      return std::optional<ListingSnapshot>(listing(rig));
    };
    cohort_account_.identity = [](const std::string&) -> StorageResult<bool> { return true; };
    cohort.account = &cohort_account_;
    cohort.credentials = credentials_;
    cohort.apply_member = [](const CohortMemberPermit&) -> PricingStepResult<CohortMemberExecution> {
      return Err{PricingStepFailure::sentence("no cohort here")};
    };
    cohort.clock = &worker_clock_;
    cohort.random = &random_;
    CycleApplyParts parts{std::move(cohort), {}, {}, &account_};
    add_single_rig_road(
        parts, [this](const std::string& rig) { return context_for(rig); },
        [this](const std::string& rig) { return listing(rig); }, credentials_);
    env.quote_and_apply = make_cycle_quote_and_apply(std::move(parts));
    return env;
  }

  void advance(std::uint64_t seconds) {
    service_clock_->advance(seconds);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    reply_clock_.advance(seconds);
    clock_.advance_seconds(static_cast<double>(seconds));
    pacing_clock_.advance(std::chrono::seconds(seconds));
  }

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

  // What the services and MRR saw, for a failed step.
  std::string trail() const {
    std::string text;
    for (const auto& e : service_->log()) text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    for (const auto& e : listing_service_->log()) text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    for (const auto& r : mrr_->requests()) text += " | mrr " + r.target;
    return text;
  }

  std::vector<ArchiveSegmentRecord> segments() {
    auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
    EXPECT_TRUE(records.ok());
    return records.ok() ? *records : std::vector<ArchiveSegmentRecord>{};
  }

  // Every finished price execution History pages (newest first, the live
  // journal and then the segments), turned oldest first.
  std::vector<OpenPriceExecution> listed_executions() {
    std::vector<OpenPriceExecution> out;
    std::optional<FinishedExecutionCursor> cursor;
    for (;;) {
      auto page = fetch_execution_history_across_segments(handle(), cursor, 7);
      EXPECT_TRUE(page.ok());
      if (!page.ok()) break;
      out.insert(out.end(), page->entries.begin(), page->entries.end());
      if (!page->next) break;
      cursor = page->next;
    }
    return {out.rbegin(), out.rend()};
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

  std::vector<std::string> rigs_;
  std::map<std::string, testing::PricingEconomicsHead> economics_;
  // Sealed after three executions: well before any limit.
  RotationThresholds thresholds_{kNever, 3, kNever, kNever};
  testing::ScriptedPricingAccount cohort_account_;
  CredentialReader credentials_;
};

TEST_F(LongLife, TenRigsThroughFiveRotationsChangeEveryPriceAndHistoryListsThemAll) {
  const std::size_t visits = kRigs * kRounds;
  std::size_t rotations = 0;
  std::vector<std::string> expected_prices;
  bool queued = false;  // a decision waits for the next Review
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
        continue;
      }
      ASSERT_EQ(stepped->value_or(""), "Automatic pricing applied and settled one rig.");
      expected_prices.push_back(price);
      queued = false;
      ++visit;
      advance(kCadence);
    }
  }
  EXPECT_GE(rotations, 5U);
  EXPECT_EQ(batch_prices(), expected_prices);

  auto check_history = [&]() -> std::pair<std::vector<std::string>, std::size_t> {
    // Every price change, in the order MRR received it, each settled.
    const std::vector<OpenPriceExecution> executions = listed_executions();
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
    return std::pair{ids, history.size()};
  };
  const auto before = check_history();

  // Reopened, the profile opens and reads the same.
  handle_.reset();
  handle_.emplace(make_handle(std::string(kServiceIssuer), review_test::kAccount));
  EXPECT_TRUE(handle().usable());
  EXPECT_EQ(check_history(), before);
}

}  // namespace
}  // namespace bw
