#pragma once
// The small operations admission and the creation of storage share: the
// plain-folder check, the existence probe, the search for an earlier data
// location, the data subdirectories and the update-staging test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/storage_refusal.h"
#include "platform/files/bound_directory.h"
#include "profile/store/files/made_entries.h"

namespace bw {

inline constexpr std::string_view kOverrideVariable = "VELMORANT_BRACKENWAY_CUSTOMER_ROOT";
inline constexpr std::string_view kImportRecordName = ".brackenway-profile-import.json";
inline constexpr std::string_view kWriteProbePrefix = ".brackenway-write-check-";
inline constexpr std::string_view kImportCompleteName = "profile-import-complete.json";

// An existing directory that is not a symbolic link; else NeedsRecovery.
RefusalStatus require_plain_directory(std::string_view path);

// An existing directory that is not a symbolic link and is owned by this
// user, bound; else NeedsRecovery.
RefusalResult<BoundDirectory> bind_own_directory(std::string_view path);

// True when the path names anything, false when it does not exist; any
// other failure (an unsafe or relative path included) is NeedsRecovery.
RefusalResult<bool> probe_path_exists(std::string_view path);

// An existing data folder that is no link, holds nothing and is owned by
// this user, bound: a fresh start, such as a mount point made ready for the
// data (the root of a file system of its own may hold its empty
// lost+found), or one where a creation stopped before the layout value
// named its storage: some of the layout folders made (empty, this user's,
// mode 0700), and maybe the layout.json it wrote for them (see
// read_stale_layout_record). Anything else is NeedsRecovery, naming the
// first entry found that a creation never leaves. Only looked at.
RefusalResult<BoundDirectory> bind_fresh_data_folder(std::string_view path, const BoundDirectory& application_folder);

// The same data folder taken over by the creation: bound, closed to others
// first and only then looked at, so that nothing another user puts in it
// meanwhile is taken over. `closed_from` gets the mode it had when it was
// open to others (the refusal then says so too); otherwise a refusal names
// the entry found.
RefusalResult<BoundDirectory> take_over_fresh_data_folder(std::string_view path,
                                                          std::optional<std::uint32_t>& closed_from);

// The storage id of the layout.json in a data folder without a layout
// value, when its bytes are exactly the record that the creation writes for
// this application folder, this data folder and the six layout folders
// there now: what a creation that stopped before the layout value left,
// which the next one takes up. None when there is no layout.json; any other
// one is NeedsRecovery naming it.
RefusalResult<std::optional<std::string>> read_stale_layout_record(const BoundDirectory& application_folder,
                                                                   const BoundDirectory& data_folder);

// `value` followed by Velmorant and Brackenway, the value used as it stands.
std::string earlier_location_candidate(std::string_view value);

// None, or the one bound earlier folder; the same folder reached twice counts
// once, two different ones are Refused.
RefusalResult<std::optional<BoundDirectory>> find_earlier_data_location(const std::vector<std::string>& candidates);

// The six subdirectory paths under `folder` in layout order (empty for a
// folder path that is not a safe absolute path).
std::vector<std::string> list_data_subdirectories(std::string_view folder);

// Creates the six, one level at a time in order, and binds them, each a
// folder of this user's and never a link (else NeedsRecovery). One already
// there is taken; each made here is added to `made`. A volume without room
// is DiskFull naming the folder it was to be made in; any other failure to
// make one is NotWritable.
RefusalResult<std::vector<BoundDirectory>> ensure_layout_directories(std::string_view folder,
                                                                     std::vector<MadeEntry>& made);

// Any three consecutive components data, updates, staging, ASCII case folded.
bool is_update_staging_path(std::string_view path);

// Bound folder or file identity against a stored binding: volume serial,
// file index and the paths by components.
bool same_as_binding(const BoundDirectory& directory, const FileBinding& binding);
bool same_as_binding(const BoundFile& file, const FileBinding& binding);

}  // namespace bw
