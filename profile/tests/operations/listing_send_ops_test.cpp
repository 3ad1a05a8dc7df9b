// The listing send of the Apply road through the handle, with the real
// nonce store: what is refused before any nonce is reserved, and the unknown
// outcome that stays readable but never sendable again.
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_readback_send.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

// Takes a listing execution along the road to a chosen state and then tries to reserve its
// provider send. Every recorded write must name the current generation and moves it on by one, so
// road() returns the number that the next call has to pass. A reservation that succeeds writes to
// the profile as well, and the tests carry its new generation forward. They release what a
// reservation holds before they go on to the next send.
class SendPacing : public PricingRoad {
 protected:
  // The road to state 2 (claim started) at generation 6, or on to state 3
  // (server claim) at generation 8.
  std::uint64_t road(bool server_claim) {
    const ListingWorld& w = world();
    // The generations chain: the journal starts at 0, the permit is recorded at 1, and so on up to
    // the claim start at 5, so six writes end at 6. These are EXPECT checks in a function that
    // returns a value, so the road does not stop at a failure, and one broken step shows up as a
    // row of failures after it.
    EXPECT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    EXPECT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    EXPECT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt).ok());
    EXPECT_TRUE(record_pricing_request(handle(), 4, w.road.claim).ok());
    EXPECT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt).ok());
    if (!server_claim) return 6;
    EXPECT_TRUE(complete_pricing_request(handle(), 6, w.road.claim, w.road.claim_ok).ok());
    EXPECT_TRUE(record_server_claim(handle(), 7, kExecutionId, w.road.receipt, kAt).ok());
    return 8;
  }
  StorageResult<ListingUpdateSend> send(std::uint64_t g, std::uint64_t now,
                                        const ListingDispatchClaim& claim = world().road.receipt) {
    // The request digest is taken from the claim passed in, so a test that alters another field of
    // the claim still names a matching request and is refused for that field alone.
    return reserve_listing_update_send(handle(), g, {kExecutionId, claim.request_digest}, claim, now, credentials(),
                                       services());
  }
};

TEST_F(SendPacing, RefusedBeforeAnyNonceIsReserved) {
  const std::uint64_t g = road(true);
  ListingDispatchClaim expiring = world().road.receipt;
  // Equal to the time the row below passes as now. The end is exclusive: at now == expires_at the
  // claim can no longer be used, and the row with kAuthorityUntil asks the same of the authority.
  expiring.expires_at = kAt + 1;
  struct Case {
    const char* what;
    std::uint64_t expected;
    std::uint64_t now;
    ListingDispatchClaim claim;
    ProfileErrorKind kind;
  };
  // The road ends at generation 8, so the first row passes 7 with an otherwise good claim and
  // time. The other rows pass the current generation, so that their Binding answer comes from the
  // times.
  const Case cases[] = {
      {"a generation another write has moved", g - 1, kAt + 1, world().road.receipt, ProfileErrorKind::Conflict},
      {"a claim expiring this second", g, kAt + 1, expiring, ProfileErrorKind::Binding},
      {"the authority's last second", g, kAuthorityUntil, world().road.receipt, ProfileErrorKind::Binding},
      {"time zero", g, 0, world().road.receipt, ProfileErrorKind::Binding},
  };
  // One handle serves all rows. This works only because a refusal neither moves the generation nor
  // revokes the handle, which the checks after the loop confirm.
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(send(c.expected, c.now, c.claim)), c.kind) << c.what;
  }
  // No nonce store was selected for the key, which shows that the refusals came before the step
  // that would open one.
  EXPECT_FALSE(handle().nonce_stores().selected_key.has_value());
  EXPECT_EQ(generation(), g);
  EXPECT_TRUE(handle().usable());
}

TEST_F(SendPacing, TheWriteFollowsTheFreshIdentityProbeAtOnce) {
  const std::uint64_t g = road(true);
  auto probe = reserve_identity_probe_send(handle(), nonce_path(), credentials(), services());
  ASSERT_TRUE(probe.ok()) << profile_error_name(probe.error().profile.kind);
  const std::int64_t probe_nonce = probe->nonce;
  // The probe returns with both guards held. They are given up here because the write reserves
  // from the same store under the same key.
  probe->locks.key_guard.release();
  probe->locks.store_guard.release();
  // No wait behind the probe's own attempt, and a later nonce.
  auto write = send(g, kAt + 1);
  ASSERT_TRUE(write.ok()) << profile_error_name(write.error().profile.kind) << " " << write.error().profile.seconds;
  EXPECT_GT(write->reservation.nonce, probe_nonce);
  write->reservation.release();
}

TEST_F(SendPacing, AClaimStartedExecutionIsNotSendable) {
  const std::uint64_t g = road(false);
  // The claim and the time are the ones that succeed at state 3, so the refusal comes from the
  // execution's state.
  EXPECT_EQ(kind_of(send(g, kAt + 1)), ProfileErrorKind::Binding);
  EXPECT_EQ(generation(), g);
}

TEST_F(SendPacing, WithoutAJournalHeadTheProfileNeedsMigration) {
  EXPECT_EQ(kind_of(send(0, kAt + 1)), ProfileErrorKind::ProviderPriceMigrationRequired);
}

TEST_F(SendPacing, BackoffNeedsAHeldStore) {
  // Nothing was reserved on this handle yet, so it has no selected store in which a back-off could
  // be noted.
  auto refused = record_send_backoff(handle(), 60);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);
  EXPECT_TRUE(handle().usable());
}

TEST_F(SendPacing, AnUnknownOutcomeIsReadableButNeverSendableAgain) {
  std::uint64_t g = road(true);
  auto first = send(g, kAt + 1);
  ASSERT_TRUE(first.ok()) << profile_error_name(first.error().profile.kind);
  first->reservation.release();
  // The reservation moved the generation. With the old number the next send would answer Conflict,
  // and the refusal for the journaled claim would not be reached.
  g = first->generation;
  // The provider claim is journaled: the same send is refused from now on.
  EXPECT_EQ(kind_of(send(g, kAt + 1)), ProfileErrorKind::Binding);
  // This works although the reservation was released: the handle keeps the selected store after
  // the locks are gone.
  ASSERT_TRUE(record_send_backoff(handle(), 60).ok());

  auto unknown = record_listing_write_outcome(handle(), g, kExecutionId, ListingWriteFailure{12, 0}, kAt + 2);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->execution.state, ExecutionState::WriteOutcomeUnknown);
  // Taken over again for the same reason: recording the outcome was another write.
  g = unknown->state.snapshot.generation;
  EXPECT_EQ(kind_of(send(g, kAt + 2)), ProfileErrorKind::Binding);
  // The read-back is still reserved for it.
  clock_.advance_seconds(100);  // past the back-off and the write's own attempt
  auto readback_send = reserve_listing_dispatch(handle(), nonce_path(), kExecutionId, credentials(), services());
  ASSERT_TRUE(readback_send.ok()) << profile_error_name(readback_send.error().profile.kind);
  EXPECT_FALSE(readback_send->nonces.empty());
  readback_send->locks = {};
  // A failure kind outside the mapping is refused.
  EXPECT_EQ(kind_of(record_listing_write_outcome(handle(), g, kExecutionId, ListingWriteFailure{5, 0}, kAt + 2)),
            ProfileErrorKind::Binding);
  // The refused outcome just above left the generation alone, so g still holds. The execution can
  // move on from the unknown outcome by a read-back, though not by a second send.
  auto readback = record_execution_readback(handle(), g, kExecutionId, kReadbackReference, kAt + 3);
  ASSERT_TRUE(readback.ok());
  EXPECT_EQ(readback->execution.state, ExecutionState::ReadbackRecorded);
}

}  // namespace
}  // namespace bw::pricing_ops_test
