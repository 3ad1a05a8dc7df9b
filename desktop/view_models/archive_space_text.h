#pragma once
// The Settings line on the disk space a profile takes: the live journal
// with the rest of the profile, the sealed journal segments and the room
// left on the disk.

#include <QString>
#include <optional>

#include "app/presentation/worker_snapshot.h"

namespace bw {

QString archive_space_text(const std::optional<ArchiveSpaceView>& space);

}  // namespace bw
