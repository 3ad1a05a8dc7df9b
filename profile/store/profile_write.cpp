/*
 * Runs a caller's table changes as one transaction that moves the profile from its expected
 * generation to the next. run_profile_write confirms the exclusive lock, lets write_in_transaction
 * do the work, and afterwards decides whether the connection may still be used. Inside the
 * transaction the refusals come before the body runs, so a stale or exhausted generation costs no
 * table change.
 */
#include "profile/store/profile_write.h"

#include "profile/store/fault_point.h"
#include "profile/store/legacy_policies.h"

namespace bw {

ProfileStatus advance_profile_generation(SqliteConnection& connection, std::uint64_t from,
                                         std::uint64_t to) {
  // The old generation stands in the WHERE clause, so comparing and setting are one statement.
  // Moving 7 to 8 while the row holds 9 matches no row, changes() gives 0 and the answer is
  // Conflict.
  auto use = connection.statement("UPDATE bw_native_profile SET generation=?1 WHERE id=1 AND generation=?2");
  if (!use) return Err{use.error()};
  auto bound = use->bind_all(static_cast<std::int64_t>(to), static_cast<std::int64_t>(from));
  if (!bound) return bound;
  if (auto ran = use->run(); !ran) return ran;
  if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

namespace {

ProfileResult<std::uint64_t> write_in_transaction(SqliteConnection& connection, std::uint64_t expected,
                                                  const ProfileWriteBody& body,
                                                  GenerationAdvance advance) {
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // move the generation between the comparison below and the commit.
  auto transaction = ImmediateTransaction::begin(connection);
  if (!transaction) return Err{transaction.error()};
  // Policies of the earlier schema that still price automatically need the
  // cutover before anything else is written.
  auto legacy = read_legacy_rig_policies(connection);
  if (!legacy) return Err{legacy.error()};
  if (!legacy->empty()) return profile_error(ProfileErrorKind::CutoverRequired);
  auto stored = read_profile_generation(connection);
  if (!stored) return Err{stored.error()};
  if (*stored != expected) return profile_error(ProfileErrorKind::Conflict);
  // The highest expected generation accepted is 2^53 - 2, which commits 2^53 - 1. The bound also
  // keeps the addition from wrapping and the cast to a signed 64-bit value exact.
  if (expected >= kGenerationLimit - 1) return profile_error(ProfileErrorKind::Overflow);
  const std::uint64_t next = expected + 1;
  if (auto changed = body(connection, next); !changed) return Err{changed.error()};
  if (advance == GenerationAdvance::AfterBody) {
    if (auto advanced = advance_profile_generation(connection, expected, next); !advanced) {
      return Err{advanced.error()};
    }
  } else {
    // The body was told which generation to store; reading it back catches one that left the row
    // alone or moved it elsewhere.
    auto moved = read_profile_generation(connection);
    if (!moved) return Err{moved.error()};
    if (*moved != next) return profile_error(ProfileErrorKind::Conflict);
  }
  fault_point("profile_write_before_commit");
  // A failed COMMIT may leave the transaction open (a deferred constraint,
  // for one); the transaction rolls it back before the error is returned.
  if (auto committed = transaction->commit(); !committed) return Err{committed.error()};
  fault_point("profile_write_after_commit");
  return next;
}

}  // namespace

ProfileResult<std::uint64_t> run_profile_write(CustomerDatabase& database, std::uint64_t expected,
                                               const ProfileWriteBody& body,
                                               GenerationAdvance advance) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  SqliteConnection& connection = database.connection();
  auto written = write_in_transaction(connection, expected, body, advance);
  if (!written) {
    // This runs after write_in_transaction has returned and its transaction object is gone, so a
    // transaction still open below means the rollback did not take effect.
    distrust_on_failure(database, written.error());
    // A ROLLBACK that itself failed leaves the transaction open: never trust
    // such a connection again.
    if (connection.in_transaction()) database.distrust();
    return Err{written.error()};
  }
  return *written;
}

}  // namespace bw
