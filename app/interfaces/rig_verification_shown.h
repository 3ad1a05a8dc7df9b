#pragma once
// What the owner is asked to confirm of a rig verification, kept apart from
// the verification commands so that the window can name it too.

#include <string>
#include <string_view>

#include "app/interfaces/worker_views.h"

namespace bw {

inline constexpr std::string_view kConfirmWithoutConsentText =
    "Confirm the displayed rig names before continuing. Nothing was sent.";
inline constexpr std::string_view kVerificationChangedText =
    "Rig verification changed. Review and confirm it before continuing.";

// Identifies the rig verification as the shared status shows it for
// confirmation: its signed count and times and every rig ID, name and
// algorithm in order. Each text is length-prefixed, so no name can make two
// different lists give the same key.
std::string shown_verification_key(const SharedStatus& status);

}  // namespace bw
