#pragma once
// The checked rows of the nonce store, the process-local memos of deadlines
// and windows, and the readers and the writer of the state rows. The readers
// and the writer run inside the caller's write transaction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::uint32_t kSendBudget = 80;
inline constexpr MonoInstant kSendWindow = std::chrono::seconds(96);
inline constexpr MonoInstant kActiveDeadline = std::chrono::seconds(36);
inline constexpr MonoInstant kQuarantine = std::chrono::seconds(36);
inline constexpr MonoInstant kClaimLimit = std::chrono::seconds(30);
inline constexpr std::int64_t kMaxBackoffSeconds = 3600;

using WindowMap = std::map<std::string, MonoInstant, std::less<>>;

struct DispatchAttempt {
  std::string id;
  std::uint32_t weight = 0;
  bool claimed = false;
  std::string request_id;
  std::string intent;
};

struct DispatchState {
  std::int64_t revision = 0;
  std::string active_id;
  std::int64_t backoff_seconds = 0;
  bool quarantine = false;
  std::int64_t clock_rebases = 0;
  std::vector<DispatchAttempt> attempts;
};

struct EgressAttempt {
  std::string id;
  double at = 0;
  std::uint32_t weight = 0;
};

struct EgressState {
  double last = 0;
  std::int64_t clock_rebases = 0;
  std::vector<EgressAttempt> attempts;  // ascending (at, id)
};

struct DispatchMemo {
  std::optional<MonoInstant> active_deadline;
  std::optional<MonoInstant> quarantine_deadline;
  std::optional<MonoInstant> backoff_deadline;
  std::int64_t revision = 0;
  WindowMap key_windows;
  MonoInstant taken_at{};
};

struct EgressMemo {
  double wall_taken_at = 0;
  WindowMap windows;
  MonoInstant taken_at{};
};

// Corrupt for a row that breaks the store's invariants; Database for a
// missing clock row.
ProfileResult<EgressState> read_egress_state(SqliteConnection& connection);
// Corrupt for broken invariants; Database for a key without a dispatch row.
ProfileResult<DispatchState> read_dispatch_state(SqliteConnection& connection, std::string_view k);
// Adds 1 to the revision (Overflow at the largest value, nothing written) and
// writes the row; the memo takes the new revision.
ProfileStatus write_dispatch_state(SqliteConnection& connection, std::string_view k,
                                   DispatchState& state, DispatchMemo& memo);

// A memo for a state read afresh: every attempt gets a full window, every set
// column a full deadline from `now`.
DispatchMemo fresh_dispatch_memo(const DispatchState& state, MonoInstant now);
// The saved memo when it belongs to `revision` and `now` is not before it.
std::optional<DispatchMemo> reuse_dispatch_memo(const std::optional<DispatchMemo>& memo,
                                                std::int64_t revision, MonoInstant now);

// Every key attempt to now + 96 s.
WindowMap window_expiries_from_now(const std::vector<DispatchAttempt>& attempts, MonoInstant now);
// Every egress attempt to now + (96 s - age), the age held between 0 and
// 96 s, and 0 when the egress clock was set back.
WindowMap window_expiries_remaining(const std::vector<EgressAttempt>& attempts, bool clock_set_back,
                                    double wall, MonoInstant now);

// Whole seconds from `now` until `end`, a part of a second counting whole; 0 when past.
std::uint64_t whole_seconds_left(MonoInstant end, MonoInstant now);

struct NonceRow {
  std::int64_t nonce = 0;
  double last = 0;
};
// "SELECT nonce,last FROM nonces WHERE k=?1"; nothing without a row, Corrupt
// for a negative nonce or a time that is not finite and at least 0.
ProfileResult<std::optional<NonceRow>> read_nonce_row(SqliteConnection& connection, std::string_view k);
ProfileResult<bool> dispatch_row_exists(SqliteConnection& connection, std::string_view k);
ProfileStatus delete_egress_attempt(SqliteConnection& connection, std::string_view id);
ProfileResult<bool> listing_dispatch_exists(SqliteConnection& connection, std::string_view k,
                                            std::string_view execution_id, std::int64_t nonce,
                                            std::string_view body_digest);

}  // namespace bw
