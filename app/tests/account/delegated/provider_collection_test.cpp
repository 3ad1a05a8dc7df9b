// Preparing a delegated provider collection against an in-process service
// that signs its challenge replies: the stored record, and each refusal
// before anything is stored.

#include "app/account/delegated/provider_collection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/tests/account/session/account_session_fixture.h"
#include "core/json/strict_json.h"
#include "core/tests/context/context_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "app/tests/common/signed_exchange_support.h"

namespace bw {
namespace {

using account_test::UnreachableService;

// Checks how a delegated provider collection is prepared, with an in-process service that answers
// the challenge with a freshly signed reply. The fixture hands prepare() a session, that service,
// a scripted clock and three replaceable pieces: the pending read, the reservation and the store.
// A successful run asks one challenge, stores one signed record and returns the request built from
// it, with no collect posted. The service and the code under test share one fake clock, so moving
// the wall clock at a chosen read places a single step at or just before the dispatch deadline.
// Each refusal is told apart by its error kind and by whether a challenge was sent.
class ChallengeService final : public ServiceApi {
 public:
  explicit ChallengeService(const Clock& clock) : clock_(clock) {}
  std::int64_t issued_skew = 0;  // the reply's issued_at less the local now
  // Seconds from issue to the dispatch deadline; the default of 30 makes it equal to the reply's
  // expiry.
  std::uint64_t deadline_after = 30;
  std::optional<TransportError> error;
  int challenges = 0;
  int collects = 0;

  ServiceReply post_context_challenge(std::string_view request) override {
    // Counted before the scripted error is returned, so a refused challenge still counts as one
    // sent.
    ++challenges;
    if (error) return Err{*error};
    const Json sent = parse_strict_json(request).value();
    // The identifiers and scope are echoed from the request, over a valid template. The account,
    // grant and provider user stay the template's, and they match because prepare() builds its
    // inputs from the same template.
    ChallengeReply r = context_test::valid_challenge();
    r.session_id = sent.at("session_id").get<std::string>();
    r.activation_epoch = sent.at("activation_epoch").get<std::uint64_t>();
    r.request_id = sent.at("request_id").get<std::string>();
    r.scope = scope_list_from_value(sent.at("payload").at("scope")).value();
    // The sum is done in signed arithmetic so that the skew can be applied in either direction
    // before the result is stored as unsigned.
    r.issued_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(*clock_.unix_seconds()) + issued_skew);
    r.expires_at = r.issued_at + 30;
    r.dispatch_deadline = r.issued_at + deadline_after;
    // Signed only after the last field is set; a change made later would not be covered by the
    // signature.
    context_test::service_sign(r);
    const std::string text = challenge_reply_to_value(r).dump();
    return ServiceReplyBytes(text.begin(), text.end());
  }
  ServiceReply post_context_collect(std::string_view) override {
    // Counted even though the call is refused, so a test can show that preparing posts no collect.
    ++collects;
    return down();
  }
  ServiceReply post_session_checkin(const CheckinRequest&) override { return down(); }
  ServiceReply post_context_status(std::string_view) override { return down(); }
  ServiceReply post_provider_challenge(std::string_view) override { return down(); }
  ServiceReply post_provider_prove(std::string_view) override { return down(); }
  ServiceReply post_controller_lease(std::string_view, LeaseOperation) override { return down(); }
  ServiceReply post_controller_release(std::string_view) override { return down(); }
  ServiceReply post_controller_reconcile(std::string_view) override { return down(); }
  ServiceReply post_pricing_operation(const Pending&) override { return down(); }
  ServiceReply post_economics(const PendingEconomics&) override { return down(); }
  ServiceReply post_premium_open(const PendingOpenPremium&) override { return down(); }

 private:
  static ServiceReply down() { return Err{TransportError::unavailable(0)}; }
  const Clock& clock_;
};

// The reads a reservation yields: whoami, the owner's rigs and ten rental pages, with nonces
// rising from 1 to 12. Page 0 gets 3 + 0 = "3" and page 9 gets "12".
DelegatedMrrRequests twelve_reads() {
  DelegatedMrrRequests d;
  d.api_key = SecretText("abcdefgh12345678");
  d.whoami = {"1", SecretText(std::string(40, 'a'))};
  d.rig_mine = {"2", SecretText(std::string(40, 'b'))};
  for (int page = 0; page < 10; ++page) {
    d.rental_pages.push_back({std::to_string(3 + page), SecretText(std::string(40, 'c'))});
  }
  return d;
}

class ProviderCollectionTest : public ::testing::Test {
 public:
  // Also called by the table test before each case, so it must restore whatever a case may
  // replace: the client, the pending read, the reservation and the store.
  void SetUp() override {
    clock_.wait_slice = {};
    clock_.on_wall_read = [this] {
      ++wall_reads_;
      // The counter rises first, so the first read is number 1 and a jump_at_read_ of 0 means no
      // jump. The equality test makes the jump happen once, not at each later read.
      if (jump_at_read_ != 0 && wall_reads_ == jump_at_read_) clock_.advance_wall(std::chrono::seconds(jump_));
    };
    session_.client = std::make_unique<SessionCheckinClient>(
        context_test::signer(), std::vector<std::string>{std::string(kCheckinCapability)},
        context_test::trusted_keys(), context_test::kIssuer, unreachable_);
    // A successful lookup that found no pending read, which is different from a lookup that
    // failed.
    pending_ = std::optional<ContextPending>();
    reserve_ = [] { return StorageResult<DelegatedMrrRequests>(twelve_reads()); };
    // Keeps a copy of what was passed in, so tests can count the stores and compare the record,
    // then answers with its encoded form.
    store_ = [this](const Saved& saved) {
      stored_.push_back(saved);
      ContextPending record;
      record.stored = encode_saved_context_collect(saved).value();
      return StorageResult<ContextPending>(record);
    };
  }

  // The parts are put together on each call, so whatever a test has changed in the fixture by then
  // takes effect.
  Result<PreparedCollection, CollectionError> prepare() {
    ProviderCollectionParts parts{session_, service_, context_test::trusted_keys(), context_test::kIssuer,
                                  clock_,   random_,  pending_, reserve_, store_};
    const ChallengeReply template_reply = context_test::valid_challenge();
    return prepare_provider_collection(
        parts, new_context_challenge_inputs(template_reply.account_id, template_reply.grant_id,
                                            template_reply.provider_userid, template_reply.scope)
                   .value());
  }

  // The worker's clock, with a jump of the wall clock before one of its reads.
  void jump_before_read(int read, std::uint64_t seconds) {
    jump_at_read_ = read;
    jump_ = seconds;
  }
  // Puts back the wall time, the read count and the jump; the monotonic time is left as it is.
  void reset_clock() {
    wall_reads_ = 0;
    jump_at_read_ = 0;
    clock_.set_wall_seconds(1'800'000'000);
  }

  testing::FakeClock clock_{1'800'000'000, MonoInstant(0)};
  int wall_reads_ = 0;
  int jump_at_read_ = 0;
  std::uint64_t jump_ = 0;
  UnreachableService unreachable_;
  ChallengeService service_{clock_};
  testing::ScriptedRandom random_;
  AccountSession session_;
  StorageResult<std::optional<ContextPending>> pending_{std::nullopt};
  std::function<StorageResult<DelegatedMrrRequests>()> reserve_;
  std::function<StorageResult<ContextPending>(const Saved&)> store_;
  std::vector<Saved> stored_;
};

TEST_F(ProviderCollectionTest, TheSignedRecordIsStoredAndNothingIsCollected) {
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << static_cast<int>(prepared.error().kind);
  ASSERT_EQ(stored_.size(), 1u);
  // The returned request must carry the very record that was stored, not a second one built
  // alongside it.
  EXPECT_EQ(prepared->request.saved, stored_[0]);
  EXPECT_TRUE(verify_saved_context_collect(stored_[0], context_test::signer().public_key(), context_test::kIssuer));
  const std::string body(prepared->request.body.view());
  EXPECT_NE(body.find(R"("delegated":{"api_key":"abcdefgh12345678","whoami":{"nonce":"1")"), std::string::npos);
  EXPECT_EQ(service_.challenges, 1);
  EXPECT_EQ(service_.collects, 0);
}

TEST_F(ProviderCollectionTest, RefusalsBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    std::function<void(ProviderCollectionTest&)> change;
    std::optional<CollectionErrorKind> error;  // none: prepared
    // 0 when the refusal comes before the service is asked, 1 when it comes after.
    int challenges;
  };
  // With the reply issued at 1'800'000'000 and a deadline 30 s later, a jump of 30 lands on the
  // deadline and is refused, while 29 leaves one second and is prepared. An issue time ahead of
  // the local clock is accepted up to 5 s.
  const std::vector<Case> cases = {
      {"issued 5 s ahead", [](auto& t) { t.service_.issued_skew = 5; }, std::nullopt, 1},
      {"issued 6 s ahead", [](auto& t) { t.service_.issued_skew = 6; }, CollectionErrorKind::ReplyRejected, 1},
      // The challenge and its check see the issue time; the collect is
      // built at the deadline itself.
      {"dispatch deadline now", [](auto& t) { t.jump_before_read(4, 30); }, CollectionErrorKind::Unavailable,
       1},
      {"a second before the deadline", [](auto& t) { t.jump_before_read(4, 29); }, std::nullopt, 1},
      {"a read already pending",
       [](auto& t) { t.pending_ = std::optional<ContextPending>(ContextPending{}); },
       CollectionErrorKind::AwaitingConfirmation, 0},
      {"reservation refused",
       [](auto& t) {
         t.reserve_ = [] {
           return StorageResult<DelegatedMrrRequests>(storage_error(ProfileError{ProfileErrorKind::ProviderWait, 9}));
         };
       },
       CollectionErrorKind::Profile, 0},
      {"service refused",
       [](auto& t) { t.service_.error = TransportError::denied(DenialReason::AccessDenied); },
       CollectionErrorKind::Transport, 1},
      {"a broken session lock",
       [](auto& t) { break_exchange_lock(t.session_.client->exchange_lock()); },
       CollectionErrorKind::Unavailable, 0},
      {"no session", [](auto& t) { t.session_.client.reset(); }, CollectionErrorKind::Closed, 0},
      {"a rental page out of order",
       [](auto& t) {
         t.reserve_ = [] {
           auto reads = twelve_reads();
           // Page 3 normally has nonce "6"; "2" falls below the "5" before it and repeats the one
           // used for the owner's rigs. The refusal comes only after the challenge was answered,
           // hence one challenge.
           reads.rental_pages[3].nonce = "2";
           return StorageResult<DelegatedMrrRequests>(std::move(reads));
         };
       },
       CollectionErrorKind::Unavailable, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = {};
    stored_.clear();
    service_.issued_skew = 0;
    service_.deadline_after = 30;
    service_.error.reset();
    service_.challenges = 0;
    reset_clock();
    SetUp();
    // Applied after SetUp(), which would otherwise overwrite the case's pending read, reservation
    // or client.
    c.change(*this);
    const auto got = prepare();
    EXPECT_EQ(service_.challenges, c.challenges);
    if (!c.error) {
      EXPECT_TRUE(got);
      EXPECT_EQ(stored_.size(), 1u);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *c.error);
    // Whatever the reason for the refusal, the store must not have been called.
    EXPECT_TRUE(stored_.empty());
  }
}

TEST_F(ProviderCollectionTest, ABusySessionSendsNothing) {
  // The test takes the session's own exchange lock and keeps it while prepare() runs, which must
  // answer Busy at once without sending a challenge.
  auto taken = session_.client->exchange_lock().try_take();
  ASSERT_TRUE(taken);
  ExchangeLock::Held held(*taken);
  const auto got = prepare();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CollectionErrorKind::Busy);
  EXPECT_EQ(service_.challenges, 0);
}

}  // namespace
}  // namespace bw
