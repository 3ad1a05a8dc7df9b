// The owner-economics synchronization of a Review on a real profile against
// the fake maker's service over HTTPS.

#include "app/pricing/economics_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/service/service_api.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "profile/economics/economics_writes.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/economics/economics_operations.h"
#include "profile/tests/economics/economics_fixture.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_service/economics_script.h"
#include "testing/fake_service/fake_service.h"

namespace bw {
namespace {

using testing::ServiceFault;
using testing::ServiceFaultKind;

// A hundred seconds after kAt, the time save_locally stamps on a local save, so a sync runs later
// than the save it sends.
constexpr std::uint64_t kSyncNow = economics::test::kAt + 100;

// Joins the base fixture's profiles to a fake service through a real signed client. Each test gets
// its own service, client and clocks; only the PKI is shared by the suite.
class EconomicsSync : public side_ops_test::SideOperations {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    side_ops_test::SideOperations::SetUp();
    // The service and the endpoint share this clock, while the client and the sync read
    // worker_clock_. Both are set to the same second, so the two sides agree on the time.
    service_clock_ = std::make_shared<testing::FakeClock>(kSyncNow);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kSyncNow));
    service_ = std::make_unique<testing::FakeService>(*pki_, service_clock_);
    // The binding has to be set first, because the fake economics session just below takes its
    // account, client, nonce and grant from it.
    rig_.binding = econ_test::valid_binding();
    rig_.signer = &testing::installation_signer();
    economics_ = std::make_unique<testing::FakeEconomicsService>(
        *service_, testing::EconomicsSession{rig_.binding.account_id, rig_.binding.client_id,
                                             rig_.binding.startup_nonce, rig_.binding.grant_id});
    HttpAgentConfig trust;
    // The client trusts the test PKI's bundle and finds the service's origin through the resolve
    // entry, so the HTTPS path runs without outside name lookup.
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(
        service_->origin(), build_service_agent(trust), service_clock_);
    keys_ = service_trusted_key_set(testing::service_key().public_key());
    client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, rig_.binding.account_id,
                             testing::kTestActivationEpoch},
        testing::installation_signer(), endpoint, keys_, worker_clock_,
        std::string(kServiceIssuer));
  }

  // Writes to the profile only; the service hears of the document at the next sync. The commit is
  // given the handle's current generation. A failed ASSERT leaves just this helper, and the
  // calling test goes on.
  void save_locally(ProfileHandle& handle, const OwnerEconomicsWire& document) {
    auto saved = commit_economics_event(
        handle, generation(handle), key(),
        [&document](SqliteConnection& db, const economics::EconomicsWriteFrame& frame) {
          return economics::append_local_economics(db, frame, document, economics::test::kRig,
                                                   economics::test::kAt);
        });
    ASSERT_TRUE(saved.ok());
  }

  // A held Review is an ok outcome with current false and a sentence in held, so it does not fail
  // here. On a real error the test is marked failed and gets an empty outcome, as ASSERT cannot be
  // used in a function that returns a value.
  EconomicsSyncOutcome sync(ProfileHandle& handle) {
    auto outcome = sync_owner_economics(handle, rig_, *client_, worker_clock_, random_);
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : EconomicsSyncOutcome{};
  }

  // The names of the accepted calls, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> names;
    for (const auto& entry : service_->log()) {
      if (entry.rejection.empty()) names.push_back(entry.operation);
    }
    return names;
  }

  // Members are destroyed in reverse order, so client_ goes before keys_, service_ and the clocks,
  // and economics_ before the service_ it was built on. Keep that order when adding members.
  static testing::TestPki* pki_;
  std::shared_ptr<testing::FakeClock> service_clock_;
  testing::FakeClock worker_clock_;
  std::unique_ptr<testing::FakeService> service_;
  std::unique_ptr<testing::FakeEconomicsService> economics_;
  TrustedKeySet keys_;
  std::unique_ptr<SignedServiceClient> client_;
  EconomicsRigContext rig_;
  testing::ScriptedRandom random_;
};

testing::TestPki* EconomicsSync::pki_ = nullptr;

using EconomicsCalls = std::vector<std::string>;

TEST_F(EconomicsSync, WithoutLocalEconomicsTheReviewIsHeldAfterOneRead) {
  ProfileHandle handle = make_handle(std::string(kServiceIssuer), rig_.binding.account_id);
  const EconomicsSyncOutcome outcome = sync(handle);
  EXPECT_FALSE(outcome.current);
  EXPECT_EQ(outcome.held, kSaveOwnerEconomicsSentence);
  // The read is sent even though there is nothing to save, and no put follows it.
  EXPECT_EQ(calls(), (EconomicsCalls{"economics_get"}));
}

TEST_F(EconomicsSync, ALocalSaveIsWrittenOnceThenOnlyRead) {
  ProfileHandle handle = make_handle(std::string(kServiceIssuer), rig_.binding.account_id);
  save_locally(handle, econ_test::owner_document());
  EconomicsSyncOutcome first = sync(handle);
  EXPECT_TRUE(first.current) << first.held;
  // The service's head is read before the local save is put, and the first put makes revision 1.
  EXPECT_EQ(calls(), (EconomicsCalls{"economics_get", "economics_put"}));
  EXPECT_EQ(economics_->head_revision(rig_.binding.rig_id), 1U);

  // A read that shows the head already held writes nothing: a visit of a
  // rig whose economics stand still leaves the profile as it was.
  const std::uint64_t before = generation(handle);
  EXPECT_TRUE(sync(handle).current);
  // The log runs on across syncs, so the second sync added one read and no put.
  EXPECT_EQ(calls(), (EconomicsCalls{"economics_get", "economics_put", "economics_get"}));
  EXPECT_EQ(economics_->puts_applied(), 1U);
  EXPECT_EQ(generation(handle), before);
}

TEST_F(EconomicsSync, AnUnansweredPutIsResentWithItsExactBytesBeforeAnythingElse) {
  ProfileHandle handle = make_handle(std::string(kServiceIssuer), rig_.binding.account_id);
  save_locally(handle, econ_test::owner_document());
  // The service applies the put but its reply is lost (twice: libcurl's own
  // resend on the kept connection is lost too).
  service_->fail_next("economics_put", ServiceFault::of(ServiceFaultKind::RecordThenDrop));
  service_->fail_next("economics_put", ServiceFault::of(ServiceFaultKind::RecordThenDrop));
  const EconomicsSyncOutcome lost = sync(handle);
  // The service has applied the put, but without a reply the client cannot know that, so the
  // Review stays held.
  EXPECT_FALSE(lost.current);
  EXPECT_EQ(lost.held, kEconomicsPutPendingSentence);
  auto view = load_owner_economics(handle, rig_.binding.rig_id);
  ASSERT_TRUE(view.ok() && view->has_value());
  // The unanswered put is kept in the profile itself, which is where the next sync finds it.
  ASSERT_TRUE((*view)->pending_put.has_value());

  // A failed resend changes nothing and sends no read.
  service_->fail_next("economics_put", ServiceFault::refusal(503, "control_busy", "30"));
  // The raw log counts entries whatever their rejection, unlike calls(), so before + 1 shows that
  // the resend was the only request.
  const std::size_t before = service_->log().size();
  const EconomicsSyncOutcome still = sync(handle);
  EXPECT_EQ(still.held, kEconomicsPendingUnresolvedSentence);
  ASSERT_EQ(service_->log().size(), before + 1);
  EXPECT_EQ(service_->log().back().operation, "economics_put");

  const EconomicsSyncOutcome finished = sync(handle);
  EXPECT_TRUE(finished.current) << finished.held;
  // The service received the put several times but applied it once; a resend must not create a
  // second revision.
  EXPECT_EQ(economics_->puts_applied(), 1U);
  const auto puts = service_->accepted("economics_put");
  // Two puts whose replies were lost and the one that got its answer make at least three.
  ASSERT_GE(puts.size(), 3U);
  for (const auto& put : puts) EXPECT_EQ(put.body, puts.front().body);
  // Only after the pending put is answered does the sync read the head again, and that read comes
  // last.
  EXPECT_EQ(service_->log().back().operation, "economics_get");
}

}  // namespace
}  // namespace bw
