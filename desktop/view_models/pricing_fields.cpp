#include "desktop/view_models/pricing_fields.h"

#include <QString>

namespace bw {

void apply_pricing_view(WindowModel& window, const PricingView& pricing) {
  // Without a signed target Apply has nothing to send, so the text empties.
  const std::string id = pricing.review ? pricing.review->review_id : std::string();
  window.set_review_reference_text(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
}

}  // namespace bw
