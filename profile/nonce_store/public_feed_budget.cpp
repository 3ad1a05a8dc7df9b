/*
 * Adapts the nonce store to the feed's egress interface: the adapter owns one store handle, and
 * each call on it becomes a store operation whose status is reduced to a plain answer or a bool,
 * so no store error type reaches the feed.
 */
#include "profile/nonce_store/public_feed_budget.h"

#include <cstdint>
#include <utility>

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {
namespace {

// Kept out of the header: the feed calls only the interface, so its users
// need not see the store.
class NonceStoreEgress final : public PublicEgressBudget {
 public:
  explicit NonceStoreEgress(NonceStore store) : store_(std::move(store)) {}
  EgressAnswer reserve() override { return egress_answer_of(reserve_anonymous_egress(store_)); }
  bool record_backoff(std::uint64_t seconds) override {
    return record_anonymous_backoff(store_, seconds).ok();
  }

 private:
  NonceStore store_;
};

}  // namespace

EgressAnswer egress_answer_of(const ProfileStatus& status) {
  // Only a wait carries seconds; every other answer gives 0, so the number has a meaning only
  // beside Wait.
  if (status.ok()) return {EgressGrant::Granted, 0};
  switch (status.error().kind) {
    case ProfileErrorKind::ProviderWait: return {EgressGrant::Wait, status.error().seconds};
    case ProfileErrorKind::InUse: return {EgressGrant::InUse, 0};
    default: return {EgressGrant::Failed, 0};
  }
}

ProfileResult<std::unique_ptr<PublicEgressBudget>> open_public_egress(
    std::string_view path, const NonceStoreServices& services) {
  // A failed open returns here, before an adapter exists, so a caller never holds a budget without
  // a store behind it.
  BW_TRY(auto store, open_nonce_store(path, "", false, services));
  return std::unique_ptr<PublicEgressBudget>(std::make_unique<NonceStoreEgress>(std::move(store)));
}

}  // namespace bw
