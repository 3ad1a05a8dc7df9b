#pragma once
// The Settings line on the disk space a profile takes: the live journal
// with the rest of the profile, the sealed journal segments and the room
// left on the disk.

#include <QString>
#include <optional>

#include "app/interfaces/worker_snapshot.h"

namespace bw {

QString archive_space_text(const std::optional<ArchiveSpaceView>& space);

// The confirmation of "Remove old price history": what goes, what stays and
// that it cannot be undone; empty while nothing may be removed.
QString price_history_removal_text(const std::optional<ArchiveSpaceView>& space);

// The first missing or damaged sealed history file's sentence, for the
// Settings card that restores or sets it aside (and how many more wait);
// empty without one.
QString sealed_history_fault_text(const std::optional<ArchiveSpaceView>& space);

}  // namespace bw
