#include "core/checkin/rental_extension_checks.h"

namespace bw {

std::optional<ExtensionLength> split_extension_minutes(std::uint32_t minutes) {
  if (minutes == 0 || minutes > kMaxRequestedExtensionMinutes) return std::nullopt;
  return ExtensionLength{static_cast<std::uint16_t>(minutes / 60),
                         static_cast<std::uint8_t>(minutes % 60)};
}

RentalExtensionObservation check_rental_extension_observation(const ReviewToken& review,
                                                              const ActiveRentalBinding& fresh,
                                                              std::uint64_t t) {
  using R = RentalExtensionObservation;
  const ActiveRentalBinding& before = review.binding;
  if (!is_valid_active_rental_binding(fresh)) return R::Invalid;
  if (t < fresh.observed_at || t - fresh.observed_at > kRentalBindingFreshness) return R::Invalid;
  if (t >= fresh.ends_at || before.observed_at >= fresh.observed_at) return R::Invalid;
  if (fresh.provider != before.provider || fresh.account_id != before.account_id ||
      fresh.grant_id != before.grant_id || fresh.provider_userid != before.provider_userid ||
      fresh.rig_id != before.rig_id || fresh.controller_proof_id != before.controller_proof_id ||
      fresh.controller_generation != before.controller_generation) {
    return R::Invalid;
  }
  if (fresh.active_rental_id != before.active_rental_id || fresh.starts_at != before.starts_at) {
    return R::AnotherRental;
  }
  // Widened so that the overflow tests cannot wrap themselves.
  const std::uint64_t m = review.requested_minutes;
  if (m + before.extended_minutes > UINT32_MAX || m + before.length_minutes > UINT32_MAX ||
      m * 60 > UINT64_MAX - before.ends_at) {
    return R::Invalid;
  }
  if (fresh.length_minutes == before.length_minutes + m && fresh.ends_at == before.ends_at + 60 * m &&
      fresh.extended_minutes == before.extended_minutes + m) {
    return R::Applied;
  }
  if (fresh.ends_at == before.ends_at && fresh.length_minutes == before.length_minutes &&
      fresh.extended_minutes == before.extended_minutes) {
    return R::Unchanged;
  }
  return R::Invalid;
}

}  // namespace bw
