#pragma once
// What the window shows without an open profile: complete values whose
// guidance texts say what to do next and claim nothing was read or sent.

#include "app/interfaces/history_records.h"
#include "app/interfaces/worker_views.h"

#include <string_view>

namespace bw {

inline constexpr std::string_view kNoProfileAccountText = "Open your local profile before signing in.";

PricingView build_no_profile_pricing_view();
SharedStatus build_no_profile_account_view();
KnownRigList build_no_profile_known_rigs();

}  // namespace bw
