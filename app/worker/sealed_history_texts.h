#pragma once
// What the owner reads after restoring or setting aside a missing or
// damaged sealed history file from Settings.

#include <string>
#include <string_view>

#include "profile/operations/archive_space/segment_restore.h"

namespace bw {

// `folder` is the owner's path as given.
std::string sealed_history_restore_text(const SegmentRestoreResult& result, std::string_view folder);
std::string sealed_history_set_aside_text(const SegmentGiveUpResult& result);

}  // namespace bw
