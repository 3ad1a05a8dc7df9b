#pragma once
// What the owner reads after restoring or setting aside a missing or
// damaged sealed history file from Settings, and after removing old
// history whose copies beside the backups stayed.

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/operations/archive_space/segment_restore.h"

namespace bw {

// `folder` is the owner's path as given.
std::string sealed_history_restore_text(const SegmentRestoreResult& result, std::string_view folder);
std::string sealed_history_set_aside_text(const SegmentGiveUpResult& result);
// The removal's sentence on the copies the sealed-history store `folder`
// still holds: `store_refusal` is the store's refusal detail, 0 when it
// could not be reached now.
std::string stored_copies_left_text(std::uint8_t store_refusal, std::string_view folder);

}  // namespace bw
