// History's first view after a start, on a profile whose held automatic
// visits sealed a few segments: its rows come from the newest segment while
// the digest check of the older ones still runs (held here at its point),
// its notice says that check is not done, and once the check finds a file
// damaged the notice names it, the rows left as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/interfaces/no_profile_views.h"
#include "app/presentation/history_view.h"
#include "app/presentation/profile_history_source.h"
#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_digest_check.h"
#include "profile/tests/store/errors/held_point.h"

namespace bw::history_test {
namespace {

namespace fs = std::filesystem;

class FirstHistoryView : public RotatingRigs {
 protected:
  FirstHistoryView() : RotatingRigs(3, false) {}

  // Held visits of the rigs in turn until segment `newest` is sealed.
  void hold_until_sealed(std::uint32_t newest) {
    for (int guard = 0; newest_segment() < newest; ++guard) {
      ASSERT_LT(guard, 200) << "never sealed";
      if (!queued_) pricing_->decide_next(testing::PricingDecision{"hold", "within_policy"});
      queued_ = true;
      const std::uint32_t before = newest_segment();
      auto stepped = run_automatic_cycle(handle(), cycle_environment());
      ASSERT_TRUE(stepped.ok()) << step_text(stepped);
      if (newest_segment() != before) continue;  // the rotating step starts no cycle
      ASSERT_EQ(stepped->value_or("").rfind("Automatic pricing held", 0), 0U) << step_text(stepped);
      queued_ = false;
      advance(kCadence);
    }
  }

  void refresh(HistoryState& state, ProfileHistorySource& source) {
    refresh_history_view(state, source, dir_.path(), handle().current_generation().value(), shared_, {}, {});
  }

  const SharedStatus shared_ = build_no_profile_account_view();
};

TEST_F(FirstHistoryView, ShowsTheNewestRowsBeforeTheDigestCheckEndsAndThenNamesWhatItFound) {
  // Two segments of one visit each, then one of 65: a first page of 64 rows
  // is read from the newest alone.
  thresholds_ = RotationThresholds{kNever, kNever, kNever, 2};
  hold_until_sealed(2);
  ASSERT_FALSE(HasFatalFailure());
  thresholds_ = RotationThresholds{kNever, kNever, kNever, 130};
  hold_until_sealed(3);
  ASSERT_FALSE(HasFatalFailure());
  // Segment 1 rewritten at its size.
  const fs::path first = fs::path(dir_.path()) / archive_segment_name(1);
  std::string bytes;
  {
    std::ifstream in(first, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    bytes = read.str();
  }
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  std::ofstream(first, std::ios::binary | std::ios::trunc) << bytes;

  // A start: the profile opened again, its digest check held before it
  // reads a file.
  testing::HeldPoint held(kDigestThreadPoint);
  handle_.reset();
  handle_.emplace(make_handle(std::string(kServiceIssuer), review_test::kAccount));
  ProfileHistorySource source(handle());
  HistoryState state;
  refresh(state, source);
  const HistoryView first_view = state.published;
  EXPECT_EQ(first_view.load_state, kHistoryLoaded);
  EXPECT_EQ(first_view.price_rows.size(), 64U);
  EXPECT_EQ(first_view.automation_rows.size(), 64U);
  const std::string pending = digests_pending_sentence(handle().archive().report_so_far()).value_or("");
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(first_view.notice, std::string(kHistoryLoadedNotice) + " " + pending);
  // Nothing unchecked was taken for checked: segment 1 is not named yet.
  EXPECT_EQ(first_view.notice.find(archive_segment_name(1)), std::string::npos) << first_view.notice;

  // The check goes on and ends; the notice follows it, the rows stay.
  held.release();
  ASSERT_EQ(handle().archive().report().faults.size(), 1U);
  follow_archive_check(state, source, shared_, {});
  const std::string fault = segment_faults_notice(handle().archive().report()).value_or("");
  EXPECT_NE(fault.find(archive_segment_name(1)), std::string::npos) << fault;
  EXPECT_EQ(state.published.notice, std::string(kHistoryLoadedNotice) + " " + fault);
  EXPECT_EQ(state.published.revision, first_view.revision + 1);
  EXPECT_EQ(state.published.price_rows, first_view.price_rows);
  EXPECT_EQ(state.published.automation_rows, first_view.automation_rows);
  // Nothing more to follow.
  follow_archive_check(state, source, shared_, {});
  EXPECT_EQ(state.published.revision, first_view.revision + 1);
}

}  // namespace
}  // namespace bw::history_test
