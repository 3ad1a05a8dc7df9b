#pragma once
// Turning a failed command into what the window shows: the profile status
// and the status text of the held snapshot. A profile that can no longer be
// read after the failure is closed.

#include <optional>
#include <string>
#include <string_view>

#include "app/interfaces/profile_status.h"
#include "app/worker/profile_worker.h"
#include "app/interfaces/worker_commands.h"

namespace bw {

struct FailureDescription {
  WorkerProfileStatus status = WorkerProfileStatus::NeedsAttention;
  std::string_view text;
};

// With no profile open, the failures that would report the profile as open
// report no profile instead.
FailureDescription describe_command_failure(const StorageError& failure, bool profile_open);

// What the report needs of the open profile.
class OpenProfileSession {
 public:
  virtual ~OpenProfileSession() = default;
  virtual bool is_profile_open() const = 0;
  // Reads the open profile again and rewrites the snapshot's profile fields.
  virtual StorageStatus refresh_readiness_summary(ProfileWorker& worker) = 0;
  // Releases the profile handle, resets the account state, releases the
  // public feed and clears the owner-refresh schedule.
  virtual void release_open_profile(ProfileWorker& worker) = 0;
};

void report_command_failure(ProfileWorker& worker, const StorageError& failure, OpenProfileSession& session);

// Shown when Copy and upgrade stopped on a file or folder it could not
// read or that moved: the command table's text for that kind sends the
// owner to interrupted setups and other profiles, which are not the way on.
inline constexpr std::string_view kCopyImportRetryText =
    "Copy and upgrade did not finish: a file or folder it needed could not be read, or had moved. Nothing was "
    "imported and the earlier profile is unchanged. Close the earlier app and make sure its folder is in place, "
    "then press Copy and upgrade again.";

// After the report of a copy import that failed while its offer stands:
// Copy and upgrade is offered again, since the next try takes up what this
// one left. A full disk names the profile folder the copy goes to (the
// backup folder's disk has its own sentence).
void report_copy_import_failure(ProfileWorker& worker, const StorageError& failure);

// After the report of a Create whose set-up failed and took back what it
// made: Create is offered again, and a full disk names the folder the
// profile was to be made in.
void report_first_create_failure(ProfileWorker& worker, const StorageError& failure);

// What a write refused for want of room says: the profile's folder, the
// room a change may need and what is free, with the figures Settings shows
// (`space`, as the last refresh read it); without them, the disk alone.
std::string disk_full_sentence(std::string_view folder, const std::optional<ArchiveSpaceView>& space);

// Shown when the account tick (automatic pricing, its re-check or the market
// demand) fails on a clock time it cannot use: one that cannot be read, or
// is earlier than a time the profile recorded. The command table's text for
// that kind speaks of paths and migration backups, which the tick never
// touches.
inline constexpr std::string_view kTickInvalidStateText =
    "Automatic pricing found a clock time it cannot use: the computer's clock is earlier than a time this profile "
    "recorded, or cannot be read. Nothing was reset; it is checked again on the next step. Check the computer's "
    "date and time.";

// Shown when the tick fails on a saved state it cannot use, with the clock
// right: the clock is named only when it is wrong.
inline constexpr std::string_view kTickRefusedStateText =
    "Automatic pricing found a saved pricing state it cannot use. Nothing was reset and nothing is sent twice; it "
    "is checked again on the next step.";

// Shown when a step of the account tick (a refresh, automatic pricing, a
// reconciliation) meets saved work that is not as it expected: a change
// still being settled, or the profile moved on since the step read it. The
// tick saves nothing the owner typed, so the command table's "Settings
// changed" would blame a change nobody made.
inline constexpr std::string_view kTickConflictText =
    "A background step stopped: the saved state was not as it expected (a price change still being settled, or "
    "a newer saved state). Nothing was reset and nothing is sent twice; it runs again on the next check.";

// A failure of the account tick: the command-failure path, with the tick's
// own text for a refused clock, a refused state and a conflict.
void report_tick_failure(ProfileWorker& worker, const StorageError& failure, OpenProfileSession& session);

// Shown when Review, Apply, Turn On or Stop fails on a saved pricing state
// or a clock time it cannot use. Only "nothing was reset" holds on every one
// of those roads: a Review may have been signed and an interrupted Apply
// reconciled before the refusal.
inline constexpr std::string_view kPricingInvalidStateText =
    "Pricing found a saved pricing state or a clock time it cannot use. Nothing was reset. Check the computer's "
    "date and time, then try again.";

// Shown when Save Policy or Save Economics refuses the form's values. The
// save reports no field, so each names what it checks; nothing is written
// before the checks pass.
inline constexpr std::string_view kPolicyRefusedInputText =
    "Pricing policy was not saved: check the rig IDs (each once) and give each listed rig at most one USD/day "
    "bound per currency, with the minimum not above the maximum; movement percentages must be 0\u2013100 and "
    "rental hours at least 3. Nothing was changed.";
inline constexpr std::string_view kEconomicsRefusedInputText =
    "Owner economics were not saved: check the rig ID and the seven amounts (exact decimals, power above 0, fee "
    "fraction below 1). Nothing was changed.";

// The text a failed command shows in place of the command table's, when the
// command has one of its own for that failure.
std::optional<std::string_view> command_own_failure_text(const WorkerCommand& command, const StorageError& failure);

// A failed command as the worker reports it: the dispatcher's report, then
// the command's own text where it has one.
void report_failed_command(WorkerDispatch& dispatch, ProfileWorker& worker, const WorkerCommand& command,
                           const StorageError& failure);

// The no-profile views and snapshot members after the open profile was
// released; `status` is the snapshot's new status.
void reset_to_no_profile_views(ProfileWorker& worker, WorkerProfileStatus status);

}  // namespace bw
