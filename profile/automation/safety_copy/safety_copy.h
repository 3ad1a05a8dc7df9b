#pragma once
// The safety copy written before the history order index is added to an
// existing customer database: a new folder beside customer.sqlite3 holding
// a copy made with SQLite's online backup, checked to hold the same profile
// and the same index answer as the source, flushed, and described by
// manifest.json. Nothing here changes the source.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "profile/profile_error.h"
#include "profile/automation/safety_copy/profile_image.h"

namespace bw {

inline constexpr std::string_view kSafetyCopyInstallLabel = "install";
inline constexpr std::string_view kSafetyCopyRollbackLabel = "rollback";
// Pages copied per backup step, and the bound on the whole copy.
inline constexpr int kSafetyCopyPagesPerStep = 128;
inline constexpr std::chrono::seconds kSafetyCopyDeadline{30};

// "automation-terminal-index-" + label + "-v1-" + stamp in the folder of the
// connection's main database file. A stamp of 0 or a label other than
// "install" or "rollback" is Corrupt before any statement runs; a main
// database that is not a file named customer.sqlite3 (temporary, in memory,
// another name, a name that is not UTF-8) or has no parent folder is
// Unsupported.
ProfileResult<std::string> safety_copy_folder(SqliteConnection& source, std::string_view label,
                                              std::uint64_t stamp);

// Writes the copy into `folder`, which must not exist yet. `source` is the
// customer connection, outside any transaction; `load` is the verified load
// run on the source and then on the copy; `clock` bounds the copy. A failure
// leaves whatever was created in place: the folder and both files are only
// ever created new, so a second attempt into the same folder fails first.
ProfileStatus write_safety_copy(SqliteConnection& source, const VerifiedProfileLoad& load,
                                std::string_view folder, const Clock& clock);

}  // namespace bw
