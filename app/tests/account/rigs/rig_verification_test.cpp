// Rig verification end to end against an in-process signing service: the
// challenge and prove exchanges, what the prove request carries, and each
// failure's kind, text and retry time.

#include "app/account/rigs/rig_verification.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/account/rigs/ownership_service.h"
#include "core/protocol/ed25519_verify.h"
#include "core/protocol/signature_text.h"
#include "testing/fake_random.h"
#include "app/tests/common/signed_exchange_support.h"

namespace bw {
namespace {

using account_test::OwnershipService;

// The key is a parameter so that a case can inflate the request; the two reads carry distinct
// nonces and signatures, which lets a mix-up show in the sent text.
DelegatedOwnershipReads delegated_reads(std::string api_key = "abcdefgh12345678") {
  DelegatedOwnershipReads d;
  d.api_key = SecretText(api_key);
  d.whoami = {"1001", SecretText(std::string(40, '1'))};
  d.rig_mine = {"1002", SecretText(std::string(40, '2'))};
  return d;
}

// Members are also reached from the case lambdas of the failure table, which take the fixture as
// an argument, hence the public section.
class RigVerificationTest : public ::testing::Test {
 public:
  void SetUp() override {
    account_.shared_status = std::make_shared<SharedStatusCell>();
    account_.clock = &clock_;
    const InstallationSigner& signer = testing::installation_signer();
    session_.client = std::make_unique<SessionCheckinClient>(
        signer, std::vector<std::string>{std::string(kCheckinCapability)}, keys_, std::string(kServiceIssuer),
        service_);
    // Session id and epoch come from the same signer that the client uses, so the identity and the
    // signed requests agree.
    session_.identity = {"nonce", signer.session_id(), signer.activation_epoch()};
    // The starting text is a known word that no expected text begins with, so a text check shows
    // that the verification wrote its own.
    account_.shared_status->update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct-1";
      s.status_text = "before";
    });
    // SetUp restores the succeeding reservation, so a case that needs a failing one must replace
    // it after SetUp has run.
    reserve_ = [] { return StorageResult<DelegatedOwnershipReads>(delegated_reads()); };
  }

  // The default rigs are deliberately out of order: the verification is expected to sort them to
  // 11, 102, which is by number, since plain text order would keep 102 before 11.
  RigVerificationOutcome verify(std::vector<std::string> rigs = {"102", "11"}, bool renew = false) {
    // The parts are assembled anew for each call, so a reservation or flag that a test has just
    // changed takes effect on the next verify.
    RigVerificationParts parts{session_, account_, service_, keys_,  kServiceIssuer, random_, stop_, cancel_,
                               [this](std::string_view p) { progress_.emplace_back(p); }, reserve_};
    return request_rig_verification(parts, renew, std::move(rigs));
  }
  std::string text() const { return account_.shared_status->copy()->status_text; }

  testing::FakeClock clock_;
  // Members are built in declaration order and destroyed in reverse. The service keeps a reference
  // to clock_, so the clock is declared before it.
  OwnershipService service_{clock_};
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
  testing::ScriptedRandom random_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  AccountState account_;
  AccountSession session_;
  std::vector<std::string> progress_;
  std::function<StorageResult<DelegatedOwnershipReads>()> reserve_;
};

TEST_F(RigVerificationTest, AVerifiedObservationBecomesTheCurrentVerification) {
  const RigVerificationOutcome out = verify();
  ASSERT_TRUE(out.verified) << text() << int(out.kind) << service_.proves.size();
  ASSERT_TRUE(account_.verified_context);
  const VerifiedRigContext& context = *account_.verified_context;
  EXPECT_EQ(context.proof_rig_ids, (std::vector<std::string>{"11", "102"}));
  // The verification lasts as long as the proof, 21,600 seconds, not the 60 seconds of the
  // observation that delivered it. The clock has not moved, because the challenge delay is 0.
  EXPECT_EQ(context.expires_at, *clock_.unix_seconds() + 21'600);
  EXPECT_EQ(context.session_id, testing::installation_signer().session_id());
  const SharedStatus shared = *account_.shared_status->copy();
  ASSERT_EQ(shared.rig_evidence.size(), 2u);
  EXPECT_EQ(shared.rig_evidence[0].name, "Rig 11");
  EXPECT_EQ(shared.status_text, kRigsVerifiedText);
  EXPECT_EQ(progress_, (std::vector<std::string>{std::string(kVerificationChallengeProgress),
                                                 std::string(kVerificationProveProgress)}));

  // The challenge asks for the sorted rigs; the prove request carries the
  // delegated reads in written order and is signed by this installation.
  ASSERT_EQ(service_.challenges.size(), 1u);
  const Json challenge = parse_strict_json(service_.challenges[0]).value();
  EXPECT_EQ(challenge.at("payload").at("purpose"), "bind");
  ASSERT_EQ(service_.proves.size(), 1u);
  const std::string& prove = service_.proves[0];
  // The raw text is searched because the order of members is part of what is checked, and a parsed
  // tree is not a dependable witness of the order in which they were written.
  EXPECT_NE(prove.find(R"("delegated":{"api_key":"abcdefgh12345678","whoami":{"nonce":"1001","signature":")"),
            std::string::npos);
  const Json tree = parse_strict_json(prove).value();
  EXPECT_EQ(tree.at("operation"), "provider_prove");
  const auto signature = decode_signature_text(tree.at("signature").get<std::string>());
  ASSERT_TRUE(signature);
  // The signing bytes are rebuilt from the request as sent, so a field altered after signing would
  // fail here.
  EXPECT_TRUE(verify_ed25519_strict(testing::installation_signer().public_key(),
                                    canonical_signing_bytes(tree).value(), *signature));

  // The renew flag alone changes the purpose. This is the second exchange of the test, so its
  // challenge is at index 1.
  EXPECT_TRUE(verify({"11"}, true).verified);
  EXPECT_EQ(parse_strict_json(service_.challenges[1]).value().at("payload").at("purpose"), "renew");
}

// One rig starts with a row and the other without, which covers both updating a row and adding
// one. Rig 102 keeps its place at the front and rig 11 is appended, so the rows are not re-sorted
// into the proof's order.
TEST_F(RigVerificationTest, EachVerifiedRigGetsItsControllerRowAndARowKeepsItsLeaseEnd) {
  account_.shared_status->update([](SharedStatus& s) {
    AccountRigRow released;
    released.rig_id = "102";
    released.generation = 2;
    // An arbitrary end that the service never sends, so finding 777 afterwards proves that the row
    // was updated in place and not replaced.
    released.lease_end = 777;  // an earlier authority still draining
    s.account_rig_rows.push_back(released);
  });
  ASSERT_TRUE(verify().verified) << text();
  const SharedStatus shared = *account_.shared_status->copy();
  ASSERT_EQ(shared.account_rig_rows.size(), 2u);
  EXPECT_EQ(shared.account_rig_rows[0].rig_id, "102");
  EXPECT_EQ(shared.account_rig_rows[0].generation, 3u);  // the proof's
  EXPECT_EQ(shared.account_rig_rows[0].lease_end, 777u);
  EXPECT_EQ(shared.account_rig_rows[1].rig_id, "11");
  EXPECT_EQ(shared.account_rig_rows[1].generation, 3u);
  EXPECT_EQ(shared.account_rig_rows[1].controller_state, 0u);
  EXPECT_FALSE(shared.account_rig_rows[1].holder_session);
}

TEST_F(RigVerificationTest, FailuresGiveTheirKindTextAndRetry) {
  // The inner lambda captures by value because the reservation runs after this call has returned,
  // when references to kind and seconds would dangle.
  auto profile_failure = [](ProfileErrorKind kind, std::uint64_t seconds) {
    return [=] {
      return StorageResult<DelegatedOwnershipReads>(Err{StorageError{StorageErrorKind::Profile, {kind, seconds}}});
    };
  };
  struct Case {
    const char* name;
    std::function<void(RigVerificationTest&)> change;
    std::uint8_t kind;
    // The expected retry time has a floor of 30 seconds: a reported wait of 12 still gives 30,
    // while a wait of 45 gives 45. The text shows the reported wait itself, so it says 12 seconds
    // in the first case.
    std::uint64_t retry_after;
    std::string text_start;
    // Shows how far the exchange got: 0 when it stopped before the prove request was sent, 1 when
    // the service's observation came back and was refused.
    std::size_t proves;
  };
  const std::vector<Case> cases = {
      {"unreachable", [](auto& t) { t.service_.challenge_error = TransportError::unavailable(0); }, 0, 30,
       "Rig verification could not reach", 0},
      {"not enabled",
       [](auto& t) { t.service_.challenge_error = TransportError::denied(DenialReason::ServiceDisabled); }, 1, 30,
       "Rig verification is not enabled", 0},
      {"refused", [](auto& t) { t.service_.challenge_error = TransportError::denied(DenialReason::AccessDenied); },
       1, 30, "Rig verification was rejected", 0},
      {"challenge expired on arrival",
       [](auto& t) {
         // Life and delay are equal, so the reply arrives at the very second it expires. That
         // already counts as expired, and no prove request follows.
         t.service_.challenge_life = 5;
         t.service_.challenge_delay = 5;
       },
       9, 30,
       "Protecting the previous MiningRigRentals request or shared rate limit. Retry in 30 seconds", 0},
      {"reservation expired with 0 s",
       [&](auto& t) { t.reserve_ = profile_failure(ProfileErrorKind::ProviderReservationExpired, 0); }, 10, 30,
       "The local verification expired", 0},
      {"wait 12 s", [&](auto& t) { t.reserve_ = profile_failure(ProfileErrorKind::ProviderWait, 12); }, 9, 30,
       "Protecting the previous MiningRigRentals request or shared rate limit. Retry in 12 seconds", 0},
      {"wait 45 s", [&](auto& t) { t.reserve_ = profile_failure(ProfileErrorKind::ProviderWait, 45); }, 9, 45,
       "Protecting the previous MiningRigRentals request or shared rate limit. Retry in 45 seconds", 0},
      {"store in use", [&](auto& t) { t.reserve_ = profile_failure(ProfileErrorKind::InUse, 0); }, 7, 30,
       "The account connection is already checking", 0},
      {"prove request too large",
       [](auto& t) {
         // The key alone has 262,144 characters and the rest of the request comes on top. The size
         // is refused locally, which is why no prove request is recorded and the kind is 6 and not
         // the 5 of a refused observation.
         t.reserve_ = [] { return StorageResult<DelegatedOwnershipReads>(delegated_reads(std::string(262'144, 'k'))); };
       },
       6, 30, "Rig verification could not be validated", 0},
      {"listings out of order",
       [](auto& t) {
         // The swap puts rig 102 before rig 11. It happens before signing, so the signature
         // matches and only the order can be the reason for the refusal.
         t.service_.bend_observation = [](Json& o) { std::swap(o["listings"][0], o["listings"][1]); };
       },
       5, 30, "Rig verification could not be validated", 1},
      {"a listing name with a trailing space",
       [](auto& t) { t.service_.bend_observation = [](Json& o) { o["listings"][0]["name"] = "Rig "; }; }, 5, 30,
       "Rig verification could not be validated", 1},
      {"no session", [](auto& t) { break_exchange_lock(t.session_.client->exchange_lock()); }, 6, 30,
       "Rig verification could not be validated", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture object serves all the cases, so whatever a case may have changed is put back
    // first. Replacing the session also discards a client whose exchange lock a case has broken.
    session_ = {};
    account_ = {};
    service_.challenges.clear();
    service_.proves.clear();
    service_.challenge_life = 60;
    service_.challenge_delay = 0;
    service_.challenge_error.reset();
    service_.bend_observation = nullptr;
    // Must come after the clearing above, which empties the session and account it fills, and
    // before the case's change, which it would otherwise overwrite. The clock is not rewound, so
    // expectations are relative to its current time.
    SetUp();
    c.change(*this);
    const RigVerificationOutcome out = verify();
    EXPECT_FALSE(out.verified);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.retry_after, c.retry_after);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text().rfind(c.text_start, 0), 0u) << text();
    EXPECT_EQ(service_.proves.size(), c.proves);
    EXPECT_FALSE(account_.verified_context);
  }
}

TEST_F(RigVerificationTest, ACancelledOrUnreadyVerificationSendsNothingButClearsTheEarlierOne) {
  // A successful verification comes first, so that there is something to clear and a text that
  // must survive the cancelled attempt.
  ASSERT_TRUE(verify().verified);
  cancel_.store(true);
  const RigVerificationOutcome out = verify();
  EXPECT_TRUE(out.stopped_quietly);
  EXPECT_FALSE(account_.verified_context);
  EXPECT_EQ(text(), kRigsVerifiedText);  // no new text
  EXPECT_TRUE(account_.shared_status->copy()->rig_evidence.empty());
  // Still the one challenge from the successful verification above; the cancelled attempt added
  // none.
  EXPECT_EQ(service_.challenges.size(), 1u);

  cancel_.store(false);
  // With cancelling lifted, the unverified account is the only obstacle left, and this time the
  // refusal does write a text.
  account_.shared_status->update([](SharedStatus& s) { s.account_verified = false; });
  verify();
  EXPECT_EQ(text(), kVerifyConnectionFirstText);
  EXPECT_EQ(service_.challenges.size(), 1u);
}

TEST_F(RigVerificationTest, ABusySessionSendsNothing) {
  // Taking the session's exchange lock stands in for another exchange in progress. The holder
  // below keeps it until the test ends, so verify finds it taken.
  auto taken = session_.client->exchange_lock().try_take();
  ASSERT_TRUE(taken);
  ExchangeLock::Held held(*taken);
  // The same kind as when the local store is in use: both mean that another check is under way.
  EXPECT_EQ(verify().kind, 7);
  EXPECT_TRUE(service_.challenges.empty());
}

TEST_F(RigVerificationTest, ResettingDropsTheVerificationAndSaysWhatIsNeeded) {
  ASSERT_TRUE(verify().verified);
  reset_rig_verification(session_, account_);
  EXPECT_FALSE(account_.verified_context);
  const SharedStatus shared = *account_.shared_status->copy();
  EXPECT_EQ(shared.status_text, kAccountTextAfterReset);
  EXPECT_EQ(shared.observation_message, kListingTextAfterReset);
  EXPECT_EQ(shared.extension_review_message, kExtensionTextAfterReset);
  EXPECT_TRUE(shared.rig_evidence.empty());
}

}  // namespace
}  // namespace bw
