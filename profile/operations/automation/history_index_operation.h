#pragma once
// The installation of the history order index as an operation on the
// profile handle: admission around the store's installation, which writes a
// verified safety copy first and creates the index inside one BEGIN
// IMMEDIATE transaction only while the profile stays as loaded. A failure
// revokes the handle unless it is a Profile error of a kind that keeps a
// handle usable after a failed write.

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/clock.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

inline constexpr std::string_view kHistoryTerminalOrderIndexSql =
    "CREATE INDEX bw_native_automation_history_terminal_order\n"
    "     ON bw_native_automation_history(terminal_at DESC,history_id DESC)";

// Nothing when the index was already there (nothing is changed); otherwise
// the folder of the safety copy written before the change. `now` below 1 is
// Corrupt once the index is known to be missing.
StorageResult<std::optional<std::string>> install_automation_history_index(ProfileHandle& handle, std::int64_t now,
                                                                         const Clock& clock);

}  // namespace bw
