#pragma once
// A profile whose price history already holds sealed segments, made the way
// the application makes one: the storage of an application folder created
// and the profile initialized in it, then, once per segment, as many
// finished pricing exchanges as start a rotation at the owner's thresholds,
// each batch sealed by the profile's own rotation. The demonstration starts
// on it (scripts/run-demo.sh --sealed-history) so that removing old price
// history, restoring a sealed file and setting one aside can be tried by
// hand; the tests open the same profile through the worker.
//
// The profile's installation is the test installation: the journal fixture
// signs its rows with that key. The demonstration's service approves it from
// the profile's initialization intent as it approves any installation.

#include <cstdint>
#include <optional>
#include <string>

#include "app/storage/storage_services.h"
#include "platform/protect/user_protection.h"

namespace bw::testing {

inline constexpr std::uint32_t kSealedHistorySegments = 3;

// What was made, or `error` naming what failed.
struct SealedHistoryProfile {
  std::string profile_folder;
  std::uint32_t segments = 0;
  std::string error;  // empty when the profile was made
};

// `services` name the application (its executable path) and the user's
// layout value and locks; its storage must not exist yet. `protection` is
// the user's key the application opens the profile with. The exchanges are
// the demonstration's rigs' in turn, a minute apart, the last asked for a
// minute before `now` (Unix seconds; the system clock's when none is given).
SealedHistoryProfile build_sealed_history_profile(const StorageServices& services, const UserProtection& protection,
                                                  std::uint32_t segments = kSealedHistorySegments,
                                                  std::optional<std::uint64_t> now = std::nullopt);

// A profile whose customer.sqlite3 is older than its nonce store, made the
// same way: its price journal holds kOlderDatabaseExecutions settled
// executions, and the nonce store records their sends and one more of the
// same journal, as a copy put back after a later Apply leaves them.
// Each send's nonce is the nonce clock's reading of its time, a minute
// apart, the last (the one the database lacks) at kOlderDatabaseLostSendAt
// (Unix seconds).
inline constexpr std::uint64_t kOlderDatabaseExecutions = 2;
inline constexpr const char* kOlderDatabaseExecutionPrefix = "pricing-older";
inline constexpr std::uint64_t kOlderDatabaseLostSendAt = 1'800'003'600;
SealedHistoryProfile build_older_database_profile(const StorageServices& services,
                                                  const UserProtection& protection);

}  // namespace bw::testing
