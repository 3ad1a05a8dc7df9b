#pragma once
// Settings' Remove old price history, and its Restore or Set aside of a
// missing or damaged sealed file, as every profile operations of the
// application runs them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/worker/worker_seams.h"

namespace bw {

StorageResult<ProfileOperations::PriceHistoryRemoval> remove_old_sealed_history(
    ProfileHandle& profile, std::uint64_t generation, std::uint32_t through,
    const std::optional<std::string>& backups_folder);
StorageResult<ProfileOperations::SealedHistoryResolution> resolve_sealed_history(
    ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
    const std::optional<std::filesystem::path>& backup_folder);

}  // namespace bw
