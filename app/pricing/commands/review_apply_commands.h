#pragma once
// The controller's Review and Apply commands: the saved policy must be an
// intact USD/day policy, then the signed Review or the Apply road runs
// (passed in, built by the worker over the open profile) and its outcome
// becomes the view's Review and sentence.

#include <cstdint>
#include <string>

#include "app/pricing/pricing_controller.h"
#include "app/pricing/review_apply_outcomes.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

class SingleRigReview;
class SingleRigApply;

StorageStatus review_price(PricingControllerView& view, ProfileHandle& handle,
                           std::uint64_t expected_generation, SingleRigReview& review,
                           std::uint64_t monotonic_now);

// `layout_mounted`: the admitted application layout of the data folder is
// mounted; without it nothing is sent.
StorageStatus apply_reviewed_price(PricingControllerView& view, ProfileHandle& handle,
                                   bool layout_mounted, std::uint64_t expected_generation,
                                   const std::string& review_id, SingleRigApply& apply);

}  // namespace bw
