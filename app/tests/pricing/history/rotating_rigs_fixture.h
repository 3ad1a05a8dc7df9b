#pragma once
// Automatic pricing of a few rigs against the fake maker's service and the
// fake MRR, with a live journal sealed after three executions, so that a
// handful of visits leave several sealed segments behind. Each visit moves
// its rig's price through the whole permit chain.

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
#include "app/pricing/automatic/cycle_reconcile.h"
#include "app/pricing/cohort/cohort_member_apply.h"
#include "app/pricing/economics_sync.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/tests/pricing/automatic/listing_road_fixture.h"
#include "app/worker/handle_profile.h"
#include "app/worker/native_profile_operations.h"
#include "client/service/service_api.h"
#include "profile/operations/archive_history/execution_history_across_segments.h"
#include "profile/price_journal/archive/archive_record.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"

namespace bw::history_test {

using automatic_test::kCadence;
using automatic_test::kNow;

inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// The two prices every rig moves between, a 20 % step either way at most.
inline constexpr const char* kLow = "0.0001";
inline constexpr const char* kHigh = "0.00012";

// A text member of a JSON body, as the fake services logged it.
inline std::string member_of(const std::string& body, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const auto at = body.find(key);
  if (at == std::string::npos) return {};
  const auto end = body.find('"', at + key.size());
  return body.substr(at + key.size(), end - at - key.size());
}

class RotatingRigs : public automatic_test::ListingRoadProfile<automatic_test::AutomaticProfile> {
 protected:
  // `reconcile_on_resume`: a resumed cycle settles an unknown outcome
  // first, as the worker's does; a road that never leaves one open may go
  // without.
  explicit RotatingRigs(std::size_t rigs = 3, bool reconcile_on_resume = true)
      : rig_count_(rigs), reconcile_on_resume_(reconcile_on_resume) {}

  void SetUp() override {
    ListingRoadProfile::SetUp();
    for (std::size_t i = 0; i < rig_count_; ++i) rigs_.push_back(std::to_string(101 + i));
    save_policy(rigs_);

    open_owner_mrr(rigs_, std::string(kLow));
    const PreparedPricingContext base = context_for(rigs_.front());
    testing::PricingScenario pricing;
    pricing.session = service_binding(base);
    pricing.economics_of = [this](const std::string& rig) -> std::optional<testing::PricingEconomicsHead> {
      const auto found = economics_.find(rig);
      if (found == economics_.end()) return std::nullopt;
      return found->second;
    };
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, pricing);
    for (const std::string& rig : rigs_) {
      testing::PricingEconomicsHead quoted;
      sync_quoted_economics(rig, context_for(rig), quoted);
      ASSERT_FALSE(HasFatalFailure());
      economics_[rig] = quoted;
    }
    credentials_ = owner_credentials();
    open_listing_service(pricing.session);
    open_marketplace_access(credentials_, [this](std::uint64_t seconds) { advance(seconds); });
    // The readback may be told to give up instead of waiting out the pacing.
    readback_wait_ = bw::testing::scripted_pacing_wait([this](std::uint64_t seconds) {
      if (!readback_waits_) return false;
      advance(seconds);
      return true;
    });
    access_->pacing_wait = readback_wait_.get();
    turn_on(static_cast<std::int64_t>(kNow));
  }

  AutomaticCycleEnvironment cycle_environment() {
    AutomaticCycleEnvironment env;
    env.review = ReviewProfile::environment();
    env.review.rotation_thresholds = thresholds_;
    env.review.journal_binding = journal_binding_;
    env.pacing_clock = &pacing_clock_;
    add_cycle_apply_road(
        apply_parts_.emplace(), [this](const std::string& rig) { return context_for(rig); },
        [this](const std::string& rig) { return listed_snapshot(rig); }, credentials_);
    reconcile_parts_.session = &*session_;
    reconcile_parts_.access = &*access_;
    reconcile_parts_.pacing_clock = &pacing_clock_;
    road_ = CycleRoad(nullptr, &*apply_parts_, reconcile_on_resume_ ? &reconcile_parts_ : nullptr);
    env.road = &road_;
    return env;
  }

  void advance(std::uint64_t seconds) {
    advance_road_clocks(seconds);
    pacing_clock_.advance(std::chrono::seconds(seconds));
  }

  std::string trail() const {
    std::string text;
    for (const auto& e : service_->log()) text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    for (const auto& e : listing_service_->log()) text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    for (const auto& r : mrr_->requests()) text += " | mrr " + r.target;
    return text;
  }

  std::string step_text(const PricingStepResult<std::optional<std::string>>& stepped) const {
    if (stepped.ok()) return stepped->value_or("(nothing)");
    std::string text = stepped.error().message;
    if (stepped.error().error) {
      text += " kind " + std::to_string(static_cast<int>(stepped.error().error->kind)) + " " +
              std::string(profile_error_name(stepped.error().error->profile.kind));
    }
    return text + trail();
  }

  std::vector<ArchiveSegmentRecord> segments() {
    auto records = list_archive_segments(handle().store().connection(), handle().admission().binding);
    EXPECT_TRUE(records.ok());
    return records.ok() ? *records : std::vector<ArchiveSegmentRecord>{};
  }

  // The newest record's number alone: listing and verifying every record
  // after each visit would make a year of visits cost the square of it.
  std::uint32_t newest_segment() {
    auto newest = newest_archive_record_number(handle().store().connection());
    EXPECT_TRUE(newest.ok());
    return newest.ok() ? *newest : 0;
  }

  // Visits rigs in turn, each moving its price once and settling, until
  // segment `newest` is sealed. The step that seals starts no cycle.
  void price_until_sealed(std::uint32_t newest) {
    for (int guard = 0; newest_segment() < newest; ++guard) {
      ASSERT_LT(guard, 100) << "never sealed";
      const char* price = (settled_ / rigs_.size()) % 2 == 0 ? kHigh : kLow;
      if (!queued_) pricing_->decide_next(testing::PricingDecision{"price", "within_policy", price});
      queued_ = true;
      const std::uint32_t before = newest_segment();
      auto stepped = run_automatic_cycle(handle(), cycle_environment());
      ASSERT_TRUE(stepped.ok()) << step_text(stepped);
      if (newest_segment() != before) {
        ASSERT_FALSE(stepped->has_value());
        continue;
      }
      ASSERT_TRUE(stepped->value_or("").ends_with("Automatic pricing applied and settled one rig.")) << trail();
      queued_ = false;
      ++settled_;
      advance(kCadence);
    }
  }

  // Every finished price execution History pages, newest first, the live
  // journal and then the kept segments, `page_size` at a time.
  std::vector<OpenPriceExecution> listed_executions(std::uint16_t page_size = 4) {
    std::vector<OpenPriceExecution> out;
    std::optional<FinishedExecutionCursor> cursor;
    for (;;) {
      auto page = fetch_execution_history_across_segments(handle(), cursor, page_size);
      EXPECT_TRUE(page.ok());
      if (!page.ok()) break;
      out.insert(out.end(), page->entries.begin(), page->entries.end());
      if (!page->next) break;
      cursor = page->next;
    }
    return out;
  }

  const std::size_t rig_count_;
  const bool reconcile_on_resume_;
  std::optional<CycleApplyParts> apply_parts_;
  CycleReconcileParts reconcile_parts_;
  CycleRoad road_;
  std::vector<std::string> rigs_;
  std::map<std::string, testing::PricingEconomicsHead> economics_;
  RotationThresholds thresholds_{kNever, 3, kNever, kNever};
  CredentialReader credentials_;
  bool readback_waits_ = true;
  bool queued_ = false;
  std::size_t settled_ = 0;
  // The worker's removal of old price history on the open profile, as the
  // Settings confirmation sends it.
  StorageResult<ProfileOperations::PriceHistoryRemoval> remove_through(std::uint32_t through) {
    const std::uint64_t generation = handle().current_generation().value();
    NativeProfileOperations operations(protection_, random_);
    HandleProfile held(std::move(*handle_));
    handle_.reset();
    auto removed = operations.remove_old_price_history(held.handle(), generation, through, std::nullopt);
    handle_.emplace(std::move(held.handle()));
    return removed;
  }
};

}  // namespace bw::history_test
