#pragma once
// Why storage was not admitted, or why a storage operation stopped: the
// sentence shown to the owner, its kind, and for CanonicalElsewhere the
// application folder that owns the canonical storage. No platform detail is
// ever carried.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace bw {

enum class RefusalKind : std::uint8_t {
  NeedsRecovery = 0,
  Refused = 1,
  CanonicalElsewhere = 2,
  NotWritable = 3,
  UpdateStaging = 4,
  DiskFull = 5,  // a folder's volume had no room for the step; freeing room is the way on
};

struct StorageRefusal {
  std::string message;
  std::optional<std::string> application_folder;  // CanonicalElsewhere only
  RefusalKind kind = RefusalKind::NeedsRecovery;

  friend bool operator==(const StorageRefusal&, const StorageRefusal&) = default;
};

template <class T>
using RefusalResult = Result<T, StorageRefusal>;
using RefusalStatus = Result<Unit, StorageRefusal>;

inline constexpr std::string_view kNeedsRecoveryText =
    "App-local storage needs recovery. Keep this application folder and its data together; no replacement "
    "profile was created.";
inline constexpr std::string_view kOverrideRefusedText =
    "An old external profile override is configured. Remove that override only as part of a verified "
    "migration; this app will not open or replace the external data.";
inline constexpr std::string_view kProfileOutsideText =
    "The selected profile is outside this application's canonical data folder. An explicit verified transfer "
    "is required; no external profile was opened.";
inline constexpr std::string_view kSeveralEarlierLocationsText =
    "More than one earlier Brackenway data location exists. No profile was copied; keep every location intact "
    "and contact support to choose the exact source.";
inline constexpr std::string_view kEarlierLocationExistsText =
    "An earlier Brackenway data location exists. A verified transfer is required before this installation can "
    "create storage. Keep the old app and its data intact.";
inline constexpr std::string_view kNotWritableText =
    "This application folder is not writable. Move a fresh installation to a writable portable folder. "
    "Existing data requires an explicit verified relocation; do not copy or reset it.";
inline constexpr std::string_view kStagingUnresolvedText =
    "This is an update staging executable. Launch the installed application from its original folder.";
inline constexpr std::string_view kStagingResolvedText =
    "Launch the installed application, not an update staging executable.";

StorageRefusal make_storage_refusal(RefusalKind kind, std::string_view message);
// "Brackenway already has canonical storage at <folder>. Launch that
// application, or use an explicit verified relocation. This copy cannot
// create a second profile."
StorageRefusal refuse_canonical_elsewhere(std::string_view application_folder);
StorageRefusal storage_needs_recovery();
// The disk that holds `folder` had no room for a folder or record the step
// makes inside it: DiskFull, the folder named.
StorageRefusal storage_disk_full(std::string_view folder);
// What the owner reads when the creation took over the data folder
// `folder` that was open to others (`mode` its permission bits then): made
// the owner's alone, then used; or, with `needs_recovery`, then found
// holding something and left as it is (NeedsRecovery).
std::string data_folder_closed_text(std::string_view folder, std::uint32_t mode);
StorageRefusal data_folder_closed_needs_recovery(std::string_view folder, std::uint32_t mode);
// NeedsRecovery naming what the data folder `folder` holds that a creation
// never leaves there: `entry`, its path inside the folder, which the owner
// can move out of the way.
StorageRefusal foreign_entry_needs_recovery(std::string_view folder, std::string_view entry);

// The refusal result forms, for `return needs_recovery();` in operations.
Err<StorageRefusal> needs_recovery();
Err<StorageRefusal> disk_full_in(std::string_view folder);
Err<StorageRefusal> refusal(RefusalKind kind, std::string_view message);

}  // namespace bw
