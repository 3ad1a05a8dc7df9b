/*
 * Passes the owner's removal, restore or set-aside of sealed price history to the archive segment
 * operations and reshapes what they return into the ProfileOperations results. An error from an
 * operation leaves through BW_TRY before any result is built, whereas a refused restore is an
 * ordinary result with its own text.
 */
#include "app/worker/sealed_history_operations.h"

#include <string_view>

#include "app/worker/sealed_history_texts.h"
#include "profile/operations/archive_space/segment_removal.h"
#include "profile/operations/archive_space/segment_restore.h"

namespace bw {

StorageResult<ProfileOperations::PriceHistoryRemoval> remove_old_sealed_history(
    ProfileHandle& profile, std::uint64_t generation, std::uint32_t through,
    const std::optional<std::string>& backups_folder) {
  BW_TRY(auto removed, remove_old_archive_segments(
      profile, generation, through,
      backups_folder ? std::optional<std::string_view>(*backups_folder) : std::nullopt));
  // Values are matched by position, so their order must follow the declaration of
  // PriceHistoryRemoval. Swapping two neighbours of convertible types could compile and report
  // wrong figures.
  return ProfileOperations::PriceHistoryRemoval{removed.removed,
                                                removed.freed_bytes,
                                                removed.files_left,
                                                removed.stored_copies_removed,
                                                removed.stored_bytes_freed,
                                                removed.stored_copies_left,
                                                removed.store_refusal,
                                                std::move(removed.store_folder)};
}

StorageResult<ProfileOperations::SealedHistoryResolution> resolve_sealed_history(
    ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
    const std::optional<std::filesystem::path>& backup_folder) {
  // The presence of a folder makes the choice: none sets the segment aside, any path, even an
  // empty one, asks for a restore.
  if (!backup_folder) {
    BW_TRY(auto given_up, set_aside_archive_segment(profile, generation, segment));
    return ProfileOperations::SealedHistoryResolution{true, sealed_history_set_aside_text(given_up)};
  }
  BW_TRY(auto restored, restore_archive_segment(profile, segment, backup_folder->string()));
  // The first value tells the caller whether anything changed. A refusal gives false here, while a
  // completed set-aside above gives true.
  return ProfileOperations::SealedHistoryResolution{!restored.refused,
                                                    sealed_history_restore_text(restored, backup_folder->string())};
}

}  // namespace bw
