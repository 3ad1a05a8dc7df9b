#include "profile/operations/pricing/pricing_exchange_ops.h"

#include <functional>
#include <utility>

#include "core/protocol/service_identity.h"
#include "profile/operations/pricing/store_writes.h"
#include "profile/operations/pricing/table_reads.h"

namespace bw {
namespace {

PricingSnapshot pricing_view(const ProfileState& state, const InstallationVerifier& verifier) {
  return PricingSnapshot{verifier, state.snapshot.generation};
}

}  // namespace

StorageResult<ProfileState> record_pricing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 const Pending& pending) {
  if (pending_operation(pending) == "pricing_permit" &&
      pending.listing_protocol.value_or(std::string()) != kListingUpdateProtocol) {
    return storage_binding();
  }
  auto encoded = encode_pending_pricing_record(pending);
  if (!encoded) return storage_binding();
  return run_store_write<ProfileState>(handle, expected_generation, [&](const ProfileWriteCall& call) {
    return insert_pricing_request(call, pending, *encoded);
  });
}

StorageResult<ProfileState> complete_pricing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const Pending& pending, const VerifiedPricingReply& reply) {
  return run_store_write<ProfileState>(handle, expected_generation, [&](const ProfileWriteCall& call) {
    return store_pricing_completion(call, pending, reply);
  });
}

StorageResult<std::optional<PricingRow>> load_pricing_exchange(ProfileHandle& handle, std::string_view request_id) {
  return read_table<std::optional<PricingRow>>(handle,
      [request_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return read_pricing_row(db, pricing_view(state, verifier), request_id);
      });
}

StorageResult<std::optional<Pending>> read_pending_pricing_request(ProfileHandle& handle,
                                                                 std::string_view request_id) {
  return read_table<std::optional<Pending>>(handle,
      [request_id](SqliteConnection& db, const ProfileState& state,
                   const InstallationVerifier& verifier) -> ProfileResult<std::optional<Pending>> {
        BW_TRY(auto row, read_pricing_row(db, pricing_view(state, verifier), request_id));
        if (!row) return std::optional<Pending>();
        return std::optional<Pending>(std::move((row)->pending));
      });
}

StorageResult<std::vector<Pending>> list_pending_pricing_requests(ProfileHandle& handle) {
  return read_table<std::vector<Pending>>(handle,
      [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return page_pending_pricing_requests(db, pricing_view(state, verifier));
      });
}

StorageResult<std::vector<PricingRow>> list_pricing_history(ProfileHandle& handle) {
  return read_table<std::vector<PricingRow>>(handle,
      [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return page_pricing_history(db, pricing_view(state, verifier));
      });
}

StorageResult<PricingRecoveries> list_pricing_recoveries_of(ProfileHandle& handle, const Pending& original) {
  return read_table<PricingRecoveries>(handle,
      [&original](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
        return find_pricing_recoveries(db, pricing_view(state, verifier), original);
      });
}

StorageResult<PendingPricingPage> fetch_pending_pricing_page(ProfileHandle& handle,
                                                           const std::optional<std::string>& after,
                                                           std::uint32_t limit) {
  return read_table<PendingPricingPage>(handle,
      [&after, limit](SqliteConnection& db, const ProfileState& state,
                      const InstallationVerifier& verifier) -> ProfileResult<PendingPricingPage> {
        if (limit < 1 || limit > kMaxPricingPageRows) return profile_error(ProfileErrorKind::Corrupt);
        return page_pending_pricing_exchanges(db, pricing_view(state, verifier), after,
                                              static_cast<std::uint16_t>(limit));
      });
}

StorageResult<CompletedPricingPage> fetch_pricing_history_page(ProfileHandle& handle,
                                                             const std::optional<CompletedPricingCursor>& after,
                                                             std::uint32_t limit) {
  return read_table<CompletedPricingPage>(handle,
      [&after, limit](SqliteConnection& db, const ProfileState& state,
                      const InstallationVerifier& verifier) -> ProfileResult<CompletedPricingPage> {
        if (limit < 1 || limit > kMaxPricingPageRows) return profile_error(ProfileErrorKind::Corrupt);
        return page_completed_pricing_exchanges(db, pricing_view(state, verifier), after,
                                                static_cast<std::uint16_t>(limit));
      });
}

}  // namespace bw
