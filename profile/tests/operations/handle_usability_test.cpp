// One table of which failures of the pricing operations leave the handle
// usable and which revoke it: refusals of the operation itself keep it, a
// failed admission revokes it, and a revoked handle answers Revoked.
#include <functional>

#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

// Runs one failing operation per table row on a newly opened handle, then looks at the error it
// returned, at what the handle says of itself and at whether a following snapshot read works. The
// admission check given to the handle reads fail_ at every call, so setting the flag later changes
// the answer of a handle that is already open. The loop therefore reopens with the flag clear,
// sets it as the row asks, runs the operation, clears it and reads again.
class HandleUsability : public PricingRoad {
 protected:
  // A handle whose admission check fails once `fail_` is set.
  void reopen_with_check() {
    // The old handle must go before open(), because it holds the store's exclusive lock.
    handle_.reset();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto made = ProfileHandle::open_store(std::move(*opened), admission(), [this]() -> StorageStatus {
      if (fail_) return storage_error(StorageErrorKind::Changed);
      return Ok<StorageError>();
    });
    ASSERT_TRUE(made.ok());
    handle_.emplace(std::move(*made));
  }
  bool fail_ = false;
};

// Drops the value and keeps the error, so that operations with different result types fit the one
// std::function signature of the table.
template <class T>
StorageStatus status_of(StorageResult<T> result) {
  if (!result) return Err{result.error()};
  return Ok<StorageError>();
}

TEST_F(HandleUsability, WhichFailuresKeepTheHandle) {
  const ListingWorld& w = world();
  // A copy is changed, so the rows that need the valid permit still find it in the shared world.
  Pending foreign_permit = w.road.permit;
  foreign_permit.listing_protocol.reset();
  const CredentialReader unconfigured = []() -> StorageResult<CredentialDocument> {
    return storage_error(ProfileError{ProfileErrorKind::CredentialsNotConfigured});
  };
  struct Case {
    const char* what;
    std::function<StorageStatus(ProfileHandle&)> run;
    std::optional<ProfileErrorKind> kind;  // none: not a profile kind
    bool fail_admission;
    bool usable;
  };
  // The refused rows write nothing, so the profile stays at generation 0 from row to row. That is
  // why 0 is the current generation in every row that passes one, except the row with 5, which
  // must answer Conflict.
  const Case cases[] = {
      {"a permit of another protocol",
       [&](ProfileHandle& h) { return status_of(record_pricing_request(h, 0, foreign_permit)); },
       ProfileErrorKind::Binding, false, true},
      {"a stale generation",
       [&](ProfileHandle& h) { return status_of(record_pricing_request(h, 5, w.road.permit)); },
       ProfileErrorKind::Conflict, false, true},
      {"an unknown execution",
       [&](ProfileHandle& h) { return status_of(record_execution_terminal(h, 0, "no-such-execution", 1)); },
       ProfileErrorKind::Missing, false, true},
      {"no journal head",
       [&](ProfileHandle& h) {
         // No journal was started in this test, so the missing head is what gets reported,
         // although the execution named here was not recorded either.
         return status_of(reserve_listing_update_send(h, 0, {kExecutionId, w.road.receipt.request_digest},
                                                      w.road.receipt, T0 + 11, credentials(), services()));
       },
       ProfileErrorKind::ProviderPriceMigrationRequired, false, true},
      {"a page limit of 0",
       [&](ProfileHandle& h) { return status_of(fetch_pending_pricing_page(h, std::nullopt, 0)); },
       ProfileErrorKind::Corrupt, false, true},
      {"a back-off without a store", [&](ProfileHandle& h) { return record_send_backoff(h, 60); },
       ProfileErrorKind::Binding, false, true},
      {"no credential selection",
       [&](ProfileHandle& h) { return status_of(load_mrr_credentials(h, unconfigured)); },
       ProfileErrorKind::CredentialsNotConfigured, false, true},
      {"a failed admission before a read",
       [&](ProfileHandle& h) { return status_of(list_pending_pricing_requests(h)); }, std::nullopt, true, false},
      {"a failed admission before a write",
       [&](ProfileHandle& h) { return status_of(record_pricing_request(h, 0, w.road.permit)); }, std::nullopt, true,
       false},
  };
  for (const Case& c : cases) {
    fail_ = false;
    reopen_with_check();
    // Set only once the handle is open, so that the failure meets the operation under test and not
    // the opening.
    fail_ = c.fail_admission;
    auto status = c.run(handle());
    ASSERT_FALSE(status.ok()) << c.what;
    if (c.kind) {
      EXPECT_EQ(status.error().kind, StorageErrorKind::Profile) << c.what;
      EXPECT_EQ(status.error().profile.kind, *c.kind) << c.what;
    } else {
      // The check's own Changed error comes back as it is, not turned into a profile kind.
      EXPECT_EQ(status.error().kind, StorageErrorKind::Changed) << c.what;
    }
    EXPECT_EQ(handle().usable(), c.usable) << c.what;
    // With the check answering Ok again, a read that still fails can only be refused because of
    // what the handle remembers. This is what tells a revoked handle from one whose check merely
    // fails a second time.
    fail_ = false;
    auto next = handle().read_profile_snapshot();
    EXPECT_EQ(next.ok(), c.usable) << c.what;
    if (!c.usable) {
      ASSERT_FALSE(next.ok());
      EXPECT_EQ(next.error().profile.kind, ProfileErrorKind::Revoked) << c.what;
    }
  }
}

}  // namespace
}  // namespace bw::pricing_ops_test
