/*
 * Flattens the preparation view into plain status fields: a missing sequence becomes 0 and a
 * missing confirmation text an empty string, so readers cannot tell absent from empty.
 */
#include "app/worker_state/shared_preparation.h"

namespace bw {

PreparationStatus preparation_status_of(const PreparationView& view,
                                        const std::optional<std::string>& confirmation_text) {
  PreparationStatus out;
  out.number = view.sequence.value_or(0);
  out.confirmation_text = confirmation_text.value_or("");
  out.state = static_cast<std::uint8_t>(view.stage);
  out.rigs_ready = view.rigs_ready;
  out.rigs_total = view.rigs_total;
  out.rig_ids = view.scope_rig_ids;
  out.current_rig = view.stage_text;
  out.retry_seconds = view.seconds_remaining;
  // Without a notice, both blocking fields keep the defaults of a new status.
  if (view.notice) {
    out.blocking_reason = static_cast<std::uint8_t>(view.notice->tag);
    out.blocking_rig_ids = view.notice->rig_ids;
  }
  return out;
}

}  // namespace bw
