#pragma once
// The signed exchanges with the pricing service as operations on the open
// profile: a request is recorded before it is sent, completed once with the
// service's checked reply, and read back one by one, as lists or page by
// page. Writes are one mutation each under the handle's write sequence;
// reads run under its admission and decode and verify every row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/price_journal/exchanges/pricing_pages.h"
#include "profile/price_journal/exchanges/pricing_recoveries.h"

namespace bw {

struct ProfileState;

// Refused before the handle is touched: a permit request of another listing
// protocol, or a record that cannot be encoded (Binding). Recording the same
// request again inserts nothing but still rewrites the profile row, so the
// generation advances; a request whose row is already finished is Binding.
StorageResult<ProfileState> record_pricing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 const Pending& pending);

// Signs the completion with the installation key (a key that cannot be
// opened is Binding) and stores it; a reply to another request is Binding.
StorageResult<ProfileState> complete_pricing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const Pending& pending, const VerifiedPricingReply& reply);

StorageResult<std::optional<PricingRow>> load_pricing_exchange(ProfileHandle& handle, std::string_view request_id);
// The stored request of that id (open or finished), or none.
StorageResult<std::optional<Pending>> read_pending_pricing_request(ProfileHandle& handle, std::string_view request_id);
// Whole lists, capped at 4,096 rows; the history leaves retired exchanges out.
StorageResult<std::vector<Pending>> list_pending_pricing_requests(ProfileHandle& handle);
StorageResult<std::vector<PricingRow>> list_pricing_history(ProfileHandle& handle);
// The stored recoveries of `original`, open and finished (retired exchanges
// left out), as the two lists would give them; only rows that may be
// recoveries are decoded.
StorageResult<PricingRecoveries> list_pricing_recoveries_of(ProfileHandle& handle, const Pending& original);
// Pages of 1 to 256 rows (Corrupt otherwise); the history pages include
// retired exchanges.
StorageResult<PendingPricingPage> fetch_pending_pricing_page(ProfileHandle& handle,
                                                           const std::optional<std::string>& after,
                                                           std::uint32_t limit);
StorageResult<CompletedPricingPage> fetch_pricing_history_page(ProfileHandle& handle,
                                                             const std::optional<CompletedPricingCursor>& after,
                                                             std::uint32_t limit);

}  // namespace bw
