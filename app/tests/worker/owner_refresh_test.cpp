// The read-only owner refresh: pacing shown as text and retried after its
// time, refusals shown only in the owner view, back-offs of at least a
// minute, and the feed slot claimed only while idle.

#include "app/worker/owner_refresh.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/worker/owner_refresh_view.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/worker_driver/scratch_profiles.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using K = MarketplaceErrorKind;

// Its destructor adds one to a counter held by reference, so a test can tell when the guards of a
// grant were let go. The counter has to outlive the guard; here it is a member of FakeAccess.
class CountedGuards final : public ReservationGuards {
 public:
  explicit CountedGuards(int& released) : released_(released) {}
  ~CountedGuards() override { ++released_; }

 private:
  int& released_;
};

// Queued grants are handed out front first, and once the queue is empty a good grant is built
// instead, so a test queues just the answers that differ. `reservations` counts refused calls too,
// while `released` moves just for the grants built here, since a queued error carries no guards.
struct FakeAccess final : OwnerReadAccess {
  std::deque<StorageResult<OwnerReadGrant>> grants;
  std::vector<std::uint64_t> backoffs;
  int reservations = 0;
  int released = 0;
  StorageResult<OwnerReadGrant> reserve_owner_read(HandleProfile&) override {
    ++reservations;
    if (!grants.empty()) {
      // The answer is moved out before pop_front, which destroys the element that front() refers
      // to.
      auto next = std::move(grants.front());
      grants.pop_front();
      return next;
    }
    OwnerReadGrant grant;
    grant.credentials.api_key = SecretText("key");
    grant.probe_nonce = 7;
    grant.guards = std::make_unique<CountedGuards>(released);
    return grant;
  }
  // Keeps the seconds for the test to compare and reports success. Nothing here enforces the
  // back-off, so a later reservation is still granted.
  StorageStatus record_mrr_backoff(HandleProfile&, std::uint64_t seconds) override {
    backoffs.push_back(seconds);
    return Ok<StorageError>();
  }
};

// A failure set here stays in force until the test resets it, unlike the grants of FakeAccess,
// which are used up one by one. Without a failure, the probe yields account 42 and the fetch
// yields `rigs` rigs.
struct FakeApi final : MrrOwnerApi {
  std::optional<MarketplaceError> probe_failure;
  std::optional<MarketplaceError> fetch_failure;
  std::size_t rigs = 2;
  int probes = 0;
  MrrResult<ValidatedCandidate> probe_mrr_account(const CredentialDocument&, std::int64_t,
                                                  const CancelFlag&) override {
    // Counted before the failure is looked at, so a refused probe counts as sent.
    ++probes;
    if (probe_failure) return Err{*probe_failure};
    return ValidatedCandidate{"42", {}};
  }
  MrrResult<OwnerData> fetch_owner_data(const CredentialDocument&, ValidatedCandidate candidate,
                                        const OwnerDataNonces&, const CancelFlag&, const FurtherNonce&) override {
    if (fetch_failure) return Err{*fetch_failure};
    OwnerData data;
    // Taken from the candidate the probe returned, so seeing 42 in the view shows that the probe's
    // result was carried into the fetch.
    data.userid = candidate.userid;
    for (std::size_t i = 0; i < rigs; ++i) {
      OwnedRig rig;
      // Ids count up from 100: with the default two rigs they are "100" and "101", so index 1 in
      // the tests below is rig 101.
      rig.id = std::to_string(100 + i);
      rig.name = "rig";
      rig.type = "sha256";
      rig.prices = {{"BTC", "0.0001", "th", true}};
      rig.rental = OwnerRental{rig.id, "r-1", "2026-12-01 10:00:00", "2026-12-02 10:00:00", "24", "0", std::nullopt};
      data.rigs.push_back(std::move(rig));
    }
    data.currencies = {{"BTC", true, true}, {"LTC", true, false}};
    return data;
  }
};

// Builds the answer a reservation gives when it must wait: a profile error of kind ProviderWait
// that carries the seconds, wrapped in a storage error.
StorageError wait_of(std::uint64_t seconds) {
  return StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::ProviderWait, seconds}};
}

class OwnerRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = profiles_.make();
    ASSERT_TRUE(made);
    profile_ = std::move(*made);
  }
  // The time is an argument, so pacing moves just as far as the test says. The schedule, view and
  // feed slot are fixture members and carry over from one call to the next within a test.
  StorageStatus refresh(std::chrono::nanoseconds now, OwnerRefreshMode mode = OwnerRefreshMode::Command,
                        std::uint64_t expected_generation = 0) {
    return refresh_profile_state(worker_, context_, schedule_, profile_.get(), mode, expected_generation, feed_, stop_,
                                 now);
  }
  OwnerView view() const { return holder_->copy(); }

  std::shared_ptr<OwnerViewHolder> holder_ = std::make_shared<OwnerViewHolder>();
  FakeAccess access_;
  FakeApi api_;
  // Initialised from holder_, so holder_ has to be declared above it. view() reads through that
  // same holder, and the two fakes are passed by address, which lets a test change them between
  // refreshes.
  OwnerRefreshContext context_{holder_, &api_, &access_};
  OwnerRefreshSchedule schedule_;
  PublicFeedSlot feed_;
  ProfileWorker worker_;
  testing::TempDir folder_{"bw-owner-refresh"};
  // The folder's path is read while this member is constructed, so folder_ must come first.
  // Destruction runs the other way round: the open profile goes before the scratch profiles, and
  // the folder goes last.
  ScratchProfiles profiles_{folder_.path()};
  std::unique_ptr<HandleProfile> profile_;
  std::atomic<bool> stop_{false};
};

TEST_F(OwnerRefresh, SuccessReplacesTheOwnerDataAndReleasesTheGuards) {
  ASSERT_TRUE(refresh(0s));
  const OwnerView shown = view();
  EXPECT_EQ(shown.label, "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_EQ(worker_.snapshot.status_text, shown.label);
  EXPECT_EQ(shown.account, std::optional<std::string>("42"));
  ASSERT_EQ(shown.rigs.size(), 2u);
  EXPECT_EQ(shown.rigs[1].rig_id, "101");
  // The live fields and the account's currencies reach the snapshot's list.
  EXPECT_EQ(shown.rigs[1].algorithm, "sha256");
  ASSERT_EQ(shown.rigs[1].prices.size(), 1u);
  EXPECT_EQ(shown.rigs[1].prices[0].price, "0.0001");
  ASSERT_TRUE(shown.rigs[1].rental.has_value());
  EXPECT_EQ(shown.rigs[1].rental->rental_id, "r-1");
  EXPECT_EQ(shown.currencies, (std::vector<KnownCurrency>{{"BTC", true, true}, {"LTC", true, false}}));
  EXPECT_EQ(shown.phase, 3);
  EXPECT_TRUE(shown.refresh_allowed);
  EXPECT_FALSE(shown.inventory_stale);
  EXPECT_EQ(shown.revision, 2u);  // validating, then complete
  // One grant was made and its guards are already gone when refresh() returns, so the reservation
  // is not held past the read.
  EXPECT_EQ(access_.released, 1);

  api_.rigs = 1;
  ASSERT_TRUE(refresh(1s));
  EXPECT_EQ(view().label, "Read-only MiningRigRentals refresh complete: 1 owned rig.");
}

// Every read dates the rigs' prices, and a settled write's readback is the
// latest read of its rig's price, changed or not: what lists the price
// later knows which read is newer.
TEST_F(OwnerRefresh, EveryReadDatesTheRigsPricesAndASettledReadbackIsTheLatestRead) {
  // This clock dates the prices and is apart from the `now` given to refresh(): the refresh below
  // runs at 0s, yet its prices are dated 5,000.
  testing::FakeClock clock(5'000);
  context_.clock = &clock;
  ASSERT_TRUE(refresh(0s));
  EXPECT_EQ(view().rigs[1].prices_read_at, std::optional<std::uint64_t>(5'000));

  ListingSnapshot readback;
  // The readback names the rig by number while the view holds text, so 101 has to find the rig
  // listed as "101".
  readback.rig_id = 101;
  readback.currency = "BTC";
  readback.price = "0.0002";
  EXPECT_TRUE(record_settled_listing(*holder_, readback, 5'100));
  EXPECT_EQ(view().rigs[1].prices[0].price, "0.0002");
  EXPECT_EQ(view().rigs[1].prices_read_at, std::optional<std::uint64_t>(5'100));
  // The result tells whether the view changed, and a newer date alone is a change: the price stays
  // 0.0002 while the date moves from 5,100 to 5,200. Repeating the call with 5,200 changes
  // neither, hence false.
  EXPECT_TRUE(record_settled_listing(*holder_, readback, 5'200)) << "the same price, read later";
  EXPECT_EQ(view().rigs[1].prices_read_at, std::optional<std::uint64_t>(5'200));
  EXPECT_FALSE(record_settled_listing(*holder_, readback, 5'200)) << "nothing new";
  readback.rig_id = 999;
  EXPECT_FALSE(record_settled_listing(*holder_, readback, 5'300)) << "a rig the view does not list";
  EXPECT_EQ(view().rigs[0].prices_read_at, std::optional<std::uint64_t>(5'000)) << "the other rig's read stays";
}

TEST_F(OwnerRefresh, PacingWaitIsShownAndNothingIsSentBeforeItsTime) {
  struct Case {
    std::uint64_t seconds;
    const char* ending;
  };
  for (const Case& c : {Case{1, "in 1 second."}, Case{2, "in 2 seconds."}}) {
    SCOPED_TRACE(c.seconds);
    // Clears the retry time left by the case before. After the one-second case it stands at 11s,
    // so a second refresh at 10s would be held back without taking the queued two-second answer.
    schedule_ = {};
    access_.grants.push_back(Err{wait_of(c.seconds)});
    ASSERT_TRUE(refresh(10s));
    EXPECT_EQ(schedule_.state, OwnerRefreshSchedule::State::Paced);
    EXPECT_TRUE(view().label.ends_with(c.ending)) << view().label;
    EXPECT_EQ(view().phase, 2);
  }
  // The two-second wait is the one still in force: taken at 10s, it falls due at 12s. So 11s is
  // early and reserves nothing, while 12s itself already counts as due; by then the queue is empty
  // and the default grant lets the refresh complete.
  const int reservations = access_.reservations;
  const std::string paced = view().label;
  ASSERT_TRUE(refresh(11s));  // a RefreshProfile during the wait
  EXPECT_EQ(access_.reservations, reservations);
  EXPECT_EQ(worker_.snapshot.status_text, paced);

  ASSERT_TRUE(refresh(12s));  // the time has come
  EXPECT_EQ(access_.reservations, reservations + 1);
  EXPECT_EQ(schedule_.state, OwnerRefreshSchedule::State::None);
  EXPECT_EQ(view().phase, 3);
}

TEST_F(OwnerRefresh, AWaitPastTheClockRangeIsAnOverflow) {
  // The largest 64-bit count of seconds cannot be expressed in the nanoseconds that `now` is
  // measured in. The refresh has to return an error rather than wrap round to some earlier time,
  // and it leaves no retry time behind.
  access_.grants.push_back(Err{wait_of(std::numeric_limits<std::uint64_t>::max())});
  auto result = refresh(0s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().profile.kind, ProfileErrorKind::Overflow);
  EXPECT_FALSE(schedule_.retry_at);
}

TEST_F(OwnerRefresh, RefusalsShowOnlyInTheViewAndDelayedOnesRecordAtLeastAMinute) {
  struct Case {
    MarketplaceError error;
    bool at_probe;
    std::optional<std::uint64_t> backoff;
    const char* text;
  };
  // An empty `backoff` means that nothing may be recorded; just the rate limit and the outage
  // record one. The delay asked for is raised to 60 seconds when shorter: 0 and 30 both become 60,
  // while 61 stays 61. `at_probe` picks which of the two calls fails.
  const Case cases[] = {
      {{K::CredentialsRejected}, true, {},
       "MiningRigRentals rejected these credentials. Existing saved credentials were retained."},
      {{K::RateLimited, 0}, true, 60,
       "MiningRigRentals requested a retry delay. Saved data remains visible and can be retried later."},
      {{K::Unavailable, 30}, false, 60,
       "MiningRigRentals is unavailable. Saved credentials and the last observation were retained."},
      {{K::RateLimited, 61}, false, 61,
       "MiningRigRentals requested a retry delay. Saved data remains visible and can be retried later."},
      {{K::Refused}, false, {}, "The account returned more than 1,000 rigs. Nothing was truncated or changed."},
      {{K::Mismatch}, false, {}, "MiningRigRentals returned an unexpected read-only response. Nothing was changed."},
      {{K::Cancelled}, true, {}, "The read-only MiningRigRentals refresh was stopped."},
      // A key once used by a program with larger nonces is named as that,
      // whichever call MRR refused; another refusal of a read by MRR itself
      // is not the 1,000-rig limit.
      {{K::CredentialsRejected, 0, "Invalid nonce"}, true, {},
       "MiningRigRentals refused the request's nonce: this API key was used by another program with larger "
       "nonces. Create an API key for Brackenway alone."},
      {{K::Refused, 0, "Nonce must be greater than 1700000000"}, false, {},
       "MiningRigRentals refused the request's nonce: this API key was used by another program with larger "
       "nonces. Create an API key for Brackenway alone."},
      {{K::CredentialsRejected, 0, "Invalid API key"}, true, {},
       "MiningRigRentals rejected these credentials. Existing saved credentials were retained."},
      {{K::Refused, 0, "Not found"}, false, {},
       "MiningRigRentals returned an unexpected read-only response. Nothing was changed."},
  };
  ASSERT_TRUE(refresh(0s));  // owner data is on show before each refusal
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Failures set on the fake persist, so both are cleared first. A probe failure left over from
    // an earlier case would end the refresh before the fetch failure under test was reached.
    access_.backoffs.clear();
    api_.probe_failure.reset();
    api_.fetch_failure.reset();
    (c.at_probe ? api_.probe_failure : api_.fetch_failure) = c.error;
    // A refusal by the marketplace still counts as a completed refresh, so the result is success
    // and the refusal shows in the view. Every case runs at 1s, which works because a recorded
    // back-off does not set a retry time in the schedule.
    ASSERT_TRUE(refresh(1s));
    const OwnerView shown = view();
    EXPECT_EQ(shown.label, c.text);
    EXPECT_EQ(shown.phase, 4);
    EXPECT_TRUE(shown.inventory_stale);
    EXPECT_TRUE(shown.refresh_allowed);
    EXPECT_EQ(shown.rigs.size(), 2u);
    EXPECT_EQ(access_.backoffs, c.backoff ? std::vector<std::uint64_t>{*c.backoff} : std::vector<std::uint64_t>{});
  }
  // One release for the successful refresh at the start and one for each of the 11 refusals, 12 in
  // all: the guards are let go on the failure paths as well.
  EXPECT_EQ(access_.released, 1 + static_cast<int>(std::size(cases)));
}

// Where no credentials had been saved (a first save refused), no text
// speaks of credentials kept; the others read the same either way.
TEST(OwnerRefreshText, AFirstSaveRefusedNeverSaysRetained) {
  const std::pair<K, const char*> cases[] = {
      {K::CredentialsRejected, "MiningRigRentals rejected these credentials. No credentials were saved."},
      {K::PermissionRequired, "MiningRigRentals read-only rig permission is required. No credentials were saved."},
      {K::RateLimited, "MiningRigRentals requested a retry delay. No credentials were saved; try again later."},
      {K::Unavailable, "MiningRigRentals is unavailable. No credentials were saved; try again later."},
  };
  for (const auto& [kind, text] : cases) {
    // The second argument says whether saved credentials exist. With false the text must match
    // exactly; with true it must not claim that none were saved.
    EXPECT_EQ(owner_refresh_failure_text(kind, false), text);
    EXPECT_EQ(owner_refresh_failure_text(kind, true).find("No credentials"), std::string::npos);
  }
  for (const K kind : {K::Cancelled, K::Refused, K::Mismatch}) {
    EXPECT_EQ(owner_refresh_failure_text(kind, false), owner_refresh_failure_text(kind, true));
  }
}

// Unlike a refusal by the marketplace, a failed reservation is returned as the error. The view
// already says validating by then, because that is shown before the reservation is tried, and no
// probe is sent without a grant.
TEST_F(OwnerRefresh, AReservationFailureIsTheOutcomeAndTheViewKeepsValidating) {
  access_.grants.push_back(Err{StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Revoked}}});
  auto result = refresh(0s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().profile.kind, ProfileErrorKind::Revoked);
  EXPECT_EQ(view().phase, 1);
  EXPECT_EQ(view().label, "Validating read-only MiningRigRentals owner access...");
  EXPECT_EQ(api_.probes, 0);
}

TEST_F(OwnerRefresh, NoProfileIsMissingAndSendsNothing) {
  // Called directly because the refresh() helper passes the fixture's profile. The missing profile
  // is noticed before a reservation is asked for.
  auto result = refresh_profile_state(worker_, context_, schedule_, nullptr, OwnerRefreshMode::Command, 0, feed_,
                                      stop_, 0s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().profile.kind, ProfileErrorKind::Missing);
  EXPECT_EQ(access_.reservations, 0);
}

TEST_F(OwnerRefresh, AFeedRetryRunsOnlyOnAnIdleSlotOfTheExpectedFeed) {
  struct Case {
    bool feed;
    std::uint8_t slot;
    std::uint64_t expected_generation;
    bool runs;
  };
  // In order: no slot at all, a slot at 1, a slot at 3, an idle slot whose feed is at generation 5
  // while 4 was expected, and an idle slot at the expected generation. Just the last may reserve.
  const Case cases[] = {
      {false, 0, 5, false}, {true, 1, 5, false}, {true, 3, 5, false}, {true, 0, 4, false}, {true, 0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.feed << " " << int{c.slot} << " " << c.expected_generation);
    feed_.generation = 5;
    feed_.slot = c.feed ? std::make_shared<std::atomic<std::uint8_t>>(c.slot) : nullptr;
    const int before = access_.reservations;
    // A retry that is not allowed to run is no error: it returns success and leaves the
    // reservation count alone.
    ASSERT_TRUE(refresh(0s, OwnerRefreshMode::FeedIdleRetry, c.expected_generation));
    EXPECT_EQ(access_.reservations - before, c.runs ? 1 : 0);
    if (feed_.slot) {
      EXPECT_EQ(feed_.slot->load(), c.slot);  // a claim is given back
    }
  }
}

}  // namespace
}  // namespace bw
