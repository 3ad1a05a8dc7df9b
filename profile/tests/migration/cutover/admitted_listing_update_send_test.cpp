// The Apply road's listing send run inside the handle's admission bracket,
// with the real nonce store: the reservation a failing after-admission
// drops, and which refusals keep the handle.
#include "profile/migration/cutover/admitted_listing_update_send.h"

#include <gtest/gtest.h>

#include <thread>

#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/store_locks.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

constexpr std::uint64_t kSendAt = T0 + 10;

// Whether another thread could take the store's two mutexes right now.
bool locks_free_elsewhere(NonceStore& store) {
  bool taken = false;
  std::thread other([&] { taken = take_store_locks(store, true).ok(); });
  other.join();
  return taken;
}

class AdmittedUpdateSend : public PricingRoad {
 protected:
  // The handle reopened with a layout check that counts its calls and, once
  // armed, answers Changed from the given call on.
  void reopen_counting() {
    handle_.reset();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto reopened = ProfileHandle::open_store(std::move(*opened), admission(), [this]() -> StorageStatus {
      ++checks_;
      if (fail_from_ != 0 && checks_ >= fail_from_) return storage_error(StorageErrorKind::Changed);
      return Ok<StorageError>();
    });
    ASSERT_TRUE(reopened.ok());
    handle_.emplace(std::move(*reopened));
  }

  // The road to the server claim; the generation it ends at.
  std::uint64_t road() {
    const ListingWorld& w = world();
    EXPECT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    EXPECT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    EXPECT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kSendAt).ok());
    EXPECT_TRUE(record_pricing_request(handle(), 4, w.road.claim).ok());
    EXPECT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kSendAt).ok());
    EXPECT_TRUE(complete_pricing_request(handle(), 6, w.road.claim, w.road.claim_ok).ok());
    EXPECT_TRUE(record_server_claim(handle(), 7, kExecutionId, w.road.receipt, kSendAt).ok());
    return 8;
  }

  StorageResult<ListingUpdateSend> send(std::uint64_t g) {
    const ListingDispatchClaim& claim = world().road.receipt;
    return reserve_admitted_listing_update_send(handle(), g, {kExecutionId, claim.request_digest}, claim,
                                                kSendAt + 1, credentials(), services());
  }

  int checks_ = 0;
  int fail_from_ = 0;
};

// A second, independent profile on the same road, to learn how many
// admission checks a whole successful bracketed send makes.
class Calibration : public AdmittedUpdateSend {
 public:
  void TestBody() override {}
  int checks_of_a_send() {
    SetUp();
    reopen_counting();
    const std::uint64_t g = road();
    const int before = checks_;
    auto sent = send(g);
    EXPECT_TRUE(sent.ok());
    if (!sent.ok()) return 0;
    // While held, the reservation's mutexes are closed to everyone else.
    EXPECT_FALSE(locks_free_elsewhere(*handle().nonce_stores().selected_key));
    EXPECT_TRUE(handle().usable());
    return checks_ - before;
  }
};

TEST_F(AdmittedUpdateSend, AFailingAdmissionAfterTheReservationDropsIt) {
  const int checks = Calibration().checks_of_a_send();
  ASSERT_GT(checks, 2);
  reopen_counting();
  const std::uint64_t g = road();
  fail_from_ = checks_ + checks;  // the bracket's last check, after the reservation

  auto sent = send(g);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind, StorageErrorKind::Changed);
  EXPECT_FALSE(handle().usable());
  ASSERT_TRUE(handle().nonce_stores().selected_key.has_value());
  EXPECT_TRUE(locks_free_elsewhere(*handle().nonce_stores().selected_key));

  // The provider claim was journaled before the failure: the execution is
  // never sendable again, whatever handle asks.
  fail_from_ = 0;
  reopen_counting();
  EXPECT_EQ(kind_of(send(g + 1)), ProfileErrorKind::Binding);
  EXPECT_TRUE(handle().usable());
}

TEST_F(AdmittedUpdateSend, OnlyARefusalAfterTheProfileReadKeepsTheHandle) {
  reopen_counting();
  const std::uint64_t g = road();
  // A stale generation is refused once the profile was read and verified.
  EXPECT_EQ(kind_of(send(g - 1)), ProfileErrorKind::Conflict);
  EXPECT_TRUE(handle().usable());
  EXPECT_FALSE(handle().nonce_stores().selected_key.has_value());
  // A failing admission before the read ends the handle.
  fail_from_ = checks_ + 1;
  auto refused = send(g);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Changed);
  EXPECT_FALSE(handle().usable());
  EXPECT_EQ(kind_of(send(g)), ProfileErrorKind::Revoked);
}

}  // namespace
}  // namespace bw::pricing_ops_test
