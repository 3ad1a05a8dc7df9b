#include "desktop/view_models/archive_space_text.h"

#include <string>

#include "profile/operations/archive_space/profile_space.h"

namespace bw {

QString archive_space_text(const std::optional<ArchiveSpaceView>& space) {
  if (!space) return QStringLiteral("The space used is shown once a profile is open.");
  const std::uint64_t total =
      space->live_bytes > UINT64_MAX - space->segment_bytes ? UINT64_MAX : space->live_bytes + space->segment_bytes;
  std::string text = "This profile uses " + byte_amount_text(total) + ": " + byte_amount_text(space->live_bytes) +
                     " for the live profile";
  if (space->segment_count == 0) {
    text += " and none yet for sealed price journal segments.";
  } else {
    text += " and " + byte_amount_text(space->segment_bytes) + " for " + std::to_string(space->segment_count) +
            (space->segment_count == 1 ? " sealed price journal segment." : " sealed price journal segments.");
  }
  text += " " + byte_amount_text(space->free_bytes) + " is free on this disk.";
  return QString::fromStdString(text);
}

}  // namespace bw
