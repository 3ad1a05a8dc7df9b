/*
 * Copies the prepared extension review from the shared status into the rigs model, or blanks its
 * texts when there is none.
 */
#include "desktop/view_models/extension_review_fields.h"

#include "desktop/texts/qt_text.h"

#include <QString>

namespace bw {

void apply_extension_review(RigsModel& rigs, const SharedStatus& shared) {
  // Read before the id is overwritten below: only a step from a review to none clears the ready
  // flag, not a pass that had none already.
  const bool had_review = !rigs.extension_review_request_id().isEmpty();
  if (shared.extension_review) {
    rigs.set_extension_review_rig_id(text_of(shared.extension_review->rig_id));
    rigs.set_extension_review_request_id(text_of(shared.extension_review->review_text));
    rigs.set_extension_review_summary(text_of(shared.extension_review->summary));
  } else {
    rigs.set_extension_review_rig_id(QString());
    rigs.set_extension_review_request_id(QString());
    rigs.set_extension_review_summary(QString());
  }
  rigs.set_extension_review_text(text_of(shared.extension_review_message));
  if (!shared.extension_review && had_review) rigs.set_extension_review_ready(false);
}

}  // namespace bw
