#pragma once
// What the controller's Review and Apply commands get back from the roads
// they run: the signed Review's outcome and the Apply's. The automatic cycle
// and the shared cohort's Review return the same records.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/pricing_controller.h"

namespace bw {

struct ReviewOutcome {
  ReviewOutcomeKind kind = ReviewOutcomeKind::Held;
  std::uint64_t retry_after_seconds = 0;
  // Present when the Review stored a signed answer.
  std::optional<std::string> request_id;
  std::string rig_id;
  std::string currency;
  std::optional<std::string> candidate_price;
  std::uint64_t expires_at = 0;
  std::string reason_text;  // the owner text of the reason
  // The price the reviewed listing was read at, when the Review read one.
  std::optional<std::string> listed_price = std::nullopt;
};

enum class ApplyOutcomeKind : std::uint8_t {
  AppliedSettled,
  // MRR refused the write and the readback showed the listing unchanged.
  AttemptNotApplied,
  FreshReview,
  Held,
};

struct ApplyOutcome {
  ApplyOutcomeKind kind = ApplyOutcomeKind::Held;
  std::string rig_id;
  std::string price;
  std::string currency{};
  std::string price_unit{};
  std::optional<ControllerReview> fresh_review;
  std::string reason;
  // AttemptNotApplied: MRR's own reason for refusing the write, screened;
  // empty when it gave none or the screen withheld it.
  std::string refusal_message;
};

}  // namespace bw
