#pragma once
// The history reads as operations of the customer database, for the tests of
// the read bodies: the exclusive lock confirmed first, and Database, Io and
// InUse failures withdrawing the store's trust, so that every later call
// answers Revoked.

#include <cstdint>
#include <optional>
#include <vector>

#include "profile/automation.h"
#include "profile/store.h"

namespace bw {

// The caller's flags of a checked read: admitted once the profile is loaded
// and its binding verified, completed when the read itself succeeded (and
// cleared when it failed after admission).
struct CheckedReadFlags {
  bool admitted = false;
  bool completed = false;
};

template <class Read>
auto distrusting_read(CustomerDatabase& database, Read&& read) {
  auto result = read();
  if (!result) distrust_on_failure(database, result.error());
  return result;
}

// Refuses while earlier-schema policies still price automatically
// (CutoverRequired), then admits.
inline ProfileResult<AutomationHistoryPage> page_automation_history(CustomerDatabase& database,
                                                                    std::uint64_t generation, CheckedReadFlags& flags,
                                                                    std::optional<std::int64_t> after,
                                                                    std::uint16_t limit) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  return distrusting_read(database, [&]() -> ProfileResult<AutomationHistoryPage> {
    auto legacy = read_legacy_rig_policies(database.connection());
    if (!legacy) return Err{legacy.error()};
    if (!legacy->empty()) return profile_error(ProfileErrorKind::CutoverRequired);
    flags.admitted = true;
    auto page = read_automation_history_page(database.connection(), generation, after, limit);
    flags.completed = page.ok();
    return page;
  });
}

inline ProfileResult<std::vector<HistoryWindowEntry>> window_automation_history(
    CustomerDatabase& database, std::uint64_t generation, std::optional<HistoryWindowCursor> cursor,
    std::int64_t lower_bound, std::uint16_t limit) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  return distrusting_read(database, [&] {
    return read_automation_history_window(database.connection(), generation, cursor, lower_bound, limit);
  });
}

inline ProfileResult<std::optional<AutomationHistoryEntry>> load_latest_history_entry(CustomerDatabase& database,
                                                                                      std::uint64_t generation) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  return distrusting_read(database, [&] { return latest_automation_history(database.connection(), generation); });
}

}  // namespace bw
