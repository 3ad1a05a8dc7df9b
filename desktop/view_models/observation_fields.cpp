#include "desktop/view_models/observation_fields.h"

#include <QString>

#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"

namespace bw {

void apply_observation_fields(RigsModel& rigs, const SharedStatus& shared, std::uint64_t now) {
  const std::string& message = shared.observation_message;
  rigs.set_verification_guidance(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
  // Verified only while the snapshot is also within its own validity: the
  // shared fresh flag may outlive it while an extension review is saved.
  const bool verified = shared.observation_fresh && shared.valid_until && now < *shared.valid_until;
  rigs.set_observation_verified(verified);
  // An earlier read that awaits its check, as the worker found it after its
  // last scan.
  rigs.set_observation_pending(shared.extension_pending_read);
  if (shared.observed_from) {
    const std::uint64_t age = now > *shared.observed_from ? now - *shared.observed_from : 0;
    rigs.set_observation_snapshot_line(
        (verified ? QStringLiteral("Verified snapshot") : QStringLiteral("Last known \u2014 refresh required")) +
        QStringLiteral(" \u00b7 received ") + text_of(shown_age(age)));
  } else {
    rigs.set_observation_snapshot_line(QString());
  }
}

}  // namespace bw
