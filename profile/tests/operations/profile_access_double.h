/*
 * Reads and writes pass the same two gates: a usable flag, and an admission check that runs before
 * and after the store work. A read loads a checked snapshot between two such checks, and any
 * failure clears the flag. A write begins with a full read, then hands commit_mutation a step that
 * checks the generation, applies one change, stores the row and loads it back. The two public
 * commit methods differ only in the change they pass into that sequence. Tests steer it with
 * fail_admission_from and observe usable and the recorded body failures.
 */
#pragma once
// A profile handle for the automation operation tests: an opened customer
// database with the handle's read and write sequences (admission on both
// sides, the verified load, the keep-usable rule of a failed write). Its
// write applies the automation kinds and the automatic-update preference
// directly on the write frame; the permit checks of a result insert are the
// mutation application's and are not run here. The admission check can be
// made to fail from a given call on.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "profile/automation_mutations/automation_mutation.h"
#include "profile/handle/profile_handle.h"
#include "profile/operations/automation/profile_access.h"
#include "profile/store/checked_profile_reads.h"
#include "profile/store/checked_profile_write.h"
#include "profile/store/verified_profile_load.h"

namespace bw::operations_test {

// Owns the database and the admission it is read under. The usable flag only goes from true to
// false, so a revoked object cannot be brought back and a test has to build a new one.
class ProfileAccessDouble final : public ProfileAccess {
 public:
  ProfileAccessDouble(CustomerDatabase database, ProfileAdmission admission)
      : database_(std::move(database)), admission_(std::move(admission)) {}

  bool usable() const override { return usable_; }
  void revoke() override { usable_ = false; }
  // Counts every call, including those made inside reads and commits. From the chosen call on,
  // each check answers Changed without looking at the database.
  StoreStatus admission_check() override {
    ++admission_checks_;
    if (fail_admission_from_ && admission_checks_ >= *fail_admission_from_) {
      return store_error(StoreErrorKind::Changed);
    }
    return recheck_customer_database(database_);
  }
  CustomerDatabase& database() override { return database_; }
  const ProfileAdmission& admission() const override { return admission_; }
  const ProfileLoadChecks& load_checks() const override { return checks_; }
  void body_failed(const ProfileError& error) override { body_failures_.push_back(error.kind); }

  StoreResult<ProfileSnapshot> read_profile_snapshot() override {
    // Returns before the admission check, so a call on a revoked handle does not advance the
    // counter that fail_admission_from relies on.
    if (!usable_) return store_error(ProfileError{ProfileErrorKind::Revoked});
    // The lambda gathers every early return in one result, so the single test after it sees a
    // failure from either check or from the load.
    auto read = [&]() -> StoreResult<ProfileSnapshot> {
      if (auto before = admission_check(); !before) return Err{before.error()};
      auto snapshot = load_checked_snapshot(database_, admission_, checks_);
      if (!snapshot) return store_error(snapshot.error());
      if (auto after = admission_check(); !after) return Err{after.error()};
      return std::move(*snapshot);
    }();
    // A failed read has no exceptions: whatever the error, the handle is finished. Only writes
    // have failures that leave it usable.
    if (!read) usable_ = false;
    return read;
  }

  StoreResult<ProfileSnapshot> commit_profile_mutation(std::uint64_t expected_generation,
                                                       ProfileMutation mutation) override {
    return commit_step(expected_generation, [mutation = std::move(mutation)](SqliteConnection& connection,
                                                                             ProfileSnapshot& next) {
      return apply(connection, next, mutation);
    });
  }

  // Several automation changes in one write, for building large stores.
  StoreResult<ProfileSnapshot> commit_batch(std::uint64_t expected_generation, std::vector<AutomationWrite> writes) {
    // All writes of the batch carry the same next.generation, so a batch of any size raises the
    // generation by one, and so does an empty one. The first refused write ends the loop and its
    // error leaves the step before the row is updated.
    return commit_step(expected_generation, [writes = std::move(writes)](SqliteConnection& connection,
                                                                         ProfileSnapshot& next) -> ProfileStatus {
      for (const AutomationWrite& write : writes) {
        if (auto applied = apply_automation_mutation(connection, next.generation, write); !applied) return applied;
      }
      return Ok<ProfileError>();
    });
  }

  // The count is relative to the checks already made: after 3 checks, a call of 1 sets the
  // threshold to 4 and the very next check fails. A successful commit makes four checks through
  // this object, two in its opening read and one on each side of commit_mutation, so 4 fails only
  // the last, after the commit has returned.
  void fail_admission_from(int call) { fail_admission_from_ = admission_checks_ + call; }
  const std::vector<ProfileErrorKind>& body_failures() const { return body_failures_; }

 private:
  using Change = std::function<ProfileStatus(SqliteConnection&, ProfileSnapshot&)>;

  // Both automation kinds go through the same function at the new generation. The update
  // preference touches only the document in `next`, which the later row update stores. Any other
  // kind ends as Unsupported, before the row is written.
  static ProfileStatus apply(SqliteConnection& connection, ProfileSnapshot& next, const ProfileMutation& mutation) {
    if (const auto* write = std::get_if<WriteAutomation>(&mutation)) {
      return apply_automation_mutation(connection, next.generation, write->write);
    }
    if (const auto* permit = std::get_if<RecordAutomationPermit>(&mutation)) {
      return apply_automation_mutation(connection, next.generation, permit->write);
    }
    if (const auto* updates = std::get_if<SetAutomaticUpdatesPreference>(&mutation)) {
      next.document.automatic_updates = updates->automatic_updates != 0;
      return Ok<ProfileError>();
    }
    return profile_error(ProfileErrorKind::Unsupported);
  }

  StoreResult<ProfileSnapshot> commit_step(std::uint64_t expected_generation, Change change) {
    // A failing read has already cleared the flag itself, so this return skips the keep-usable
    // decision at the end.
    if (auto first = read_profile_snapshot(); !first) return Err{first.error()};
    auto written = [&]() -> StoreResult<ProfileSnapshot> {
      if (auto before = admission_check(); !before) return Err{before.error()};
      std::uint8_t admitted = 0;
      const ProfileMutationStep step = [&](ProfileWriteContext& context) -> ProfileStatus {
        // Must come before the change: a stale caller is turned away with nothing applied on the
        // connection.
        if (auto fresh = check_expected_generation(context.snapshot, context.expected_generation); !fresh) {
          return fresh;
        }
        // The change works on a copy, so context.snapshot keeps the loaded state until the
        // verified load replaces it.
        ProfileSnapshot next = context.snapshot;
        // With an expected generation of 4 the new row carries 5, while the row update below is
        // still given 4 as the generation it replaces.
        next.generation = context.expected_generation + 1;
        if (auto changed = change(context.connection, next); !changed) return changed;
        if (auto stored = update_profile_row(context.connection, next, context.expected_generation); !stored) {
          return stored;
        }
        // Reads the written state back over the same connection. The caller gets this loaded
        // snapshot and not `next`, so a row that does not verify fails the step.
        auto verified = load_verified_profile(context.connection, context.admission.binding, context.checks);
        if (!verified) return Err{verified.error()};
        context.snapshot = std::move(verified->snapshot);
        context.result = std::move(verified->executions);
        context.changed = true;
        return Ok<ProfileError>();
      };
      auto committed = commit_mutation(database_, admission_, expected_generation, admitted, step, checks_);
      if (!committed) return store_error(committed.error());
      if (auto after = admission_check(); !after) return Err{after.error()};
      return std::move(*committed);
    }();
    // The error kind decides whether the handle survives. A failed closing check is judged here
    // too, although commit_mutation has succeeded by then.
    if (!written && !write_failure_keeps_handle(written.error())) usable_ = false;
    return written;
  }

  CustomerDatabase database_;
  ProfileAdmission admission_;
  ProfileLoadChecks checks_ = profile_load_checks();
  std::vector<ProfileErrorKind> body_failures_;
  std::optional<int> fail_admission_from_;
  int admission_checks_ = 0;
  bool usable_ = true;
};

// Reads the profile part only when the error says it has one; any other store error gives nullopt.
inline std::optional<ProfileErrorKind> profile_kind(const StoreError& error) {
  if (error.kind != StoreErrorKind::Profile) return std::nullopt;
  return error.profile.kind;
}

// Gives nullopt for a success and also for a failure that is not a profile error, so a test that
// needs success has to check the result itself.
template <class T>
std::optional<ProfileErrorKind> kind_of(const StoreResult<T>& result) {
  if (result) return std::nullopt;
  return profile_kind(result.error());
}

}  // namespace bw::operations_test
