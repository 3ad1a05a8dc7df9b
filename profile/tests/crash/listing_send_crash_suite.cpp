// The send itself in the crash road: once the provider claim is committed,
// the child reserves the nonce in the real nonce store and sends the listing
// write to the fake MRR, which runs in the parent and counts every write; the
// child is killed before the write outcome is recorded. Whatever MRR did
// with the PUT, the reopened store stays at the provider claim and no write
// leads to a second send.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "client/mrr/listing_write.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fault_point_child.h"
#include "testing/net/test_pki.h"

namespace bw::crash_test {
namespace {

class ListingSendCrash : public nonce_test::NonceStoreTest {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  ListingSendCrash() : fake_(std::make_unique<testing::FakeMrr>(*pki_)) {
    fake_->put_rig(testing::FakeMrr::sample_rig("42", "rigowner"));
  }

  std::uint64_t now() const {
    return static_cast<std::uint64_t>(clock.wall_nanoseconds() / testing::kNanosPerSecond);
  }

  // The write with its nonce reserved in `store`. Its record stands for the
  // journaled execution.
  ListingWriteInput reserved_write(NonceStore& store) {
    ListingWriteInput in;
    in.credentials.api_key = SecretText(fake_->account().api_key);
    in.credentials.api_secret = SecretText(fake_->account().api_secret);
    in.execution.binding.provider_userid = fake_->account().userid;
    in.execution.execution_id = kExecutionId;
    in.execution.permit_id = "permit-crash";
    in.execution.listing_authority = testing_listing::authority_for(
        testing_listing::price_operation(), testing_listing::sample_snapshot(), now() + 120);
    in.execution.listing_authority_digest = std::string(64, 'a');
    in.execution.authority_until = now() + 120;
    in.claim.claim_id = "claim-crash";
    in.claim.execution_id = in.execution.execution_id;
    in.claim.permit_id = in.execution.permit_id;
    in.claim.listing_authority_digest = in.execution.listing_authority_digest;
    in.claim.body_digest = in.execution.listing_authority.body_digest;
    in.claim.expires_at = now() + 60;
    auto reservation = reserve_listing_update_send(store, in.claim.execution_id,
                                                   {in.claim.claim_id, nonce_test::kJournal}, in.claim.body_digest);
    if (!reservation.ok()) {
      std::fprintf(stderr, "reservation: %s\n", std::string(profile_error_name(reservation.error().kind)).c_str());
      ::_exit(30);
    }
    in.reservation = std::move(reservation).value();
    return in;
  }

  // The send as the runtime makes it: the reservation, then the signed
  // write. `send` false: killed once the nonce is reserved.
  void send_listing_write_once(bool send) {
    NonceStore store = open_key(fake_->account().api_key);
    ListingWriteInput in = reserved_write(store);
    if (!send) ::kill(::getpid(), SIGKILL);
    HttpAgentConfig config;
    config.timeout_seconds = 1;
    config.ca_bundle_path = pki_->ca_bundle_path();
    config.resolve = {fake_->resolve_entry()};
    const testing::FakeClock reply_clock{now()};
    const ListingWriteTarget target{config, fake_->api_base(), reply_clock};
    CancelFlag cancel{false};
    (void)send_listing_write(target, std::move(in), now(), cancel);
  }

  // The child: the road up to the provider claim, the send, then SIGKILL
  // before the write outcome is recorded.
  void send_and_die(const std::string& folder, bool send) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        const std::vector<RoadStep> road = listing_road();
        auto store = open_customer_database(folder);
        if (!store.ok()) ::_exit(31);
        std::vector<OpenPriceExecution> executions;
        for (std::size_t i = 0; i <= step_index("provider_claim"); ++i) {
          auto done = road[i].run(*store, find_execution(executions, kExecutionId));
          if (!done.ok()) ::_exit(32);
          executions = done->executions;
        }
        send_listing_write_once(send);
        ::kill(::getpid(), SIGKILL);
      } catch (...) {
      }
      ::_exit(33);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }

  void expect_writes(std::optional<testing::FakeMrrFault> fault, bool send, std::size_t writes,
                     std::size_t applied) {
    if (fault) fake_->fail_next(*fault);
    testing::TempDir dir("bw-crash-send");
    prepare_store(dir.path());
    send_and_die(dir.path(), send);
    EXPECT_EQ(puts(), writes);
    EXPECT_EQ(fake_->writes_applied(), applied);
    expect_reopened(dir.path(), expected_after(step_index("provider_claim") + 1));
    EXPECT_EQ(puts(), writes);
  }

  // The listing writes that reached MRR (every call but a read).
  std::size_t puts() const {
    std::size_t n = 0;
    for (const auto& r : fake_->requests()) if (r.method != "GET") ++n;
    return n;
  }

  static testing::TestPki* pki_;
  std::unique_ptr<testing::FakeMrr> fake_;
};
inline testing::TestPki* ListingSendCrash::pki_ = nullptr;

// K8: MRR applied the write; K9: MRR never answered. Either way exactly one
// write, and the reopened store is at the provider claim with no way back to
// a send. Each case has a nonce store of its own.
TEST_F(ListingSendCrash, KilledAfterAnAppliedWrite) { expect_writes(std::nullopt, true, 1, 1); }
TEST_F(ListingSendCrash, KilledAfterAnAppliedWriteWhoseReplyWasLost) {
  expect_writes(testing::FakeMrrFault::ReplyLost, true, 1, 1);
}
TEST_F(ListingSendCrash, KilledAfterAWriteNeverAnswered) {
  expect_writes(testing::FakeMrrFault::Stall, true, 1, 0);
}
// K5: the nonce reserved, then stopped inside the provider claim write
// before its COMMIT: the store is back at the server claim, from which the
// send may still be reserved, and nothing reached MRR.
TEST_F(ListingSendCrash, StoppedBeforeTheProviderClaimCommitAfterTheReservation) {
  testing::TempDir dir("bw-crash-send");
  prepare_store(dir.path());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      const std::vector<RoadStep> road = listing_road();
      auto store = open_customer_database(dir.path());
      if (!store.ok()) ::_exit(31);
      std::vector<OpenPriceExecution> executions;
      const std::size_t claim = step_index("provider_claim");
      for (std::size_t i = 0; i <= claim; ++i) {
        std::optional<NonceStore> nonces;
        std::optional<ListingWriteInput> held;
        if (i == claim) {
          nonces.emplace(open_key(fake_->account().api_key));
          held.emplace(reserved_write(*nonces));
          arm_fault_point("checked_write_before_commit");
        }
        auto done = road[i].run(*store, find_execution(executions, kExecutionId));
        if (!done.ok()) ::_exit(32);
        executions = done->executions;
      }
    } catch (...) {
    }
    ::_exit(33);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << status;
  EXPECT_EQ(puts(), 0U);
  const Expected e = expected_after(step_index("provider_claim"));
  ASSERT_EQ(e.state, S::ServerClaimRecorded);
  expect_reopened(dir.path(), e);
}

// K7: the nonce reserved for the write, nothing sent: no write, and still
// no way back to a send.
TEST_F(ListingSendCrash, KilledAfterTheNonceReservationBeforeTheSend) {
  expect_writes(std::nullopt, false, 0, 0);
}

}  // namespace
}  // namespace bw::crash_test
