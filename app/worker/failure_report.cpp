#include "app/worker/failure_report.h"

#include <algorithm>
#include <string>
#include <variant>

#include "app/interfaces/no_profile_views.h"
#include "app/interfaces/window_texts.h"
#include "app/pricing/pricing_step_result.h"
#include "app/worker/profile_pricing_control.h"
#include "app/worker/settle_disk_full.h"
#include "platform/paths/path_rules.h"
#include "platform/time/local_time_texts.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/operations/archive_space/profile_space.h"
#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

constexpr std::string_view kConflictText = "Settings changed. Refresh the current state before saving again.";
constexpr std::string_view kOverflowText = "This profile requires maintenance before further changes.";
constexpr std::string_view kInUseText =
    "This profile is already in use. Close the other app, then retry. Nothing was reset.";
constexpr std::string_view kCutoverText =
    "This saved profile needs a verified native migration. Existing data is retained; no automatic migration ran.";
constexpr std::string_view kCredentialsText = "Add your MiningRigRentals API credentials to continue.";
constexpr std::string_view kAttentionText =
    "Profile access needs attention. Data was retained. Resume the matching interrupted setup, or select the "
    "correct saved profile.";
// The backup bound stays; the sealed price history is what passed it, and
// the owner can remove its oldest part.
constexpr std::string_view kArchiveBoundText =
    "The backup would be larger than 1 GiB with the sealed price history, so it was not made. Data was retained. "
    "Old price history can be removed in Settings, under Your saved profile: Remove old price history.";
// The disk is named, never the profile: nothing offers to replace it.
constexpr std::string_view kDiskFullText =
    "The disk that holds this profile is full, so the change was not saved. Nothing was lost. Free space on that "
    "disk, then try again.";
// The backup folder may lie on another disk than the profile: it is that
// disk which is named.
constexpr std::string_view kBackupDiskFullText =
    "The disk that holds the backup folder is full, so the backup was not made and nothing was changed. Nothing "
    "was lost. Free space on that disk, then try again.";
constexpr std::string_view kCancelledText =
    "Stopped before migration commit. Any recovery backup was retained. No pricing was enabled.";

FailureDescription describe_profile_failure(ProfileErrorKind kind, bool profile_open) {
  // Reporting "open" while nothing is open would be plainly wrong.
  const WorkerProfileStatus open_or_none = profile_open ? WorkerProfileStatus::Open : WorkerProfileStatus::NoProfile;
  switch (kind) {
    case ProfileErrorKind::Conflict:
      return {open_or_none, kConflictText};
    case ProfileErrorKind::Overflow:
      return {WorkerProfileStatus::NeedsAttention, kOverflowText};
    case ProfileErrorKind::InUse:
      return {WorkerProfileStatus::InUseElsewhere, kInUseText};
    case ProfileErrorKind::CutoverRequired:
      return {WorkerProfileStatus::TransferNeeded, kCutoverText};
    case ProfileErrorKind::CredentialsNotConfigured:
      return {open_or_none, kCredentialsText};
    case ProfileErrorKind::DiskFull:
      return {open_or_none, kDiskFullText};
    default:
      return {WorkerProfileStatus::NeedsAttention, kAttentionText};
  }
}

// A plain file's write the volume had no room for reads as SQLite's does.
StorageError profile_kind_of_disk_full(const StorageError& failure) {
  if (!is_disk_full(failure)) return failure;
  StorageError out{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}};
  out.detail = failure.detail;
  return out;
}

}  // namespace

FailureDescription describe_command_failure(const StorageError& reported, bool profile_open) {
  const StorageError failure = profile_kind_of_disk_full(reported);
  switch (failure.kind) {
    case StorageErrorKind::Profile:
      return describe_profile_failure(failure.profile.kind, profile_open);
    case StorageErrorKind::Platform:
      if (failure.platform == PlatformError::InUse) return {WorkerProfileStatus::InUseElsewhere, kInUseText};
      return {WorkerProfileStatus::NeedsAttention, kAttentionText};
    case StorageErrorKind::InvalidRequest:
      return {WorkerProfileStatus::NeedsAttention, kRejectedSelectionText};
    case StorageErrorKind::Cancelled:
      return {WorkerProfileStatus::TransferNeeded, kCancelledText};
    case StorageErrorKind::Limit:
      if (failure.detail == backup_bound::kArchives) return {WorkerProfileStatus::NeedsAttention, kArchiveBoundText};
      return {WorkerProfileStatus::NeedsAttention, kAttentionText};
    default:
      return {WorkerProfileStatus::NeedsAttention, kAttentionText};
  }
}

void reset_to_no_profile_views(ProfileWorker& worker, WorkerProfileStatus status) {
  worker.pricing_view = build_no_profile_pricing_view();
  worker.history_view = build_no_profile_history_view();
  report_credentials_missing(*worker.owner_view);
  worker.snapshot.profile_generation.reset();
  worker.snapshot.credentials_configured = false;
  worker.snapshot.pricing = worker.pricing_view;
  worker.snapshot.history = worker.history_view.published;
  worker.snapshot.profile_status = status_byte(status);
}

namespace {

std::string provider_wait_text(std::uint64_t seconds) {
  return std::string(kBudgetWaitOpening) + format_duration(seconds) +
         "). Nothing was sent; try again after the wait.";
}

bool is_provider_wait(const StorageError& failure) {
  return failure.kind == StorageErrorKind::Profile && failure.profile.kind == ProfileErrorKind::ProviderWait;
}

// A refusal about the sealed-history store beside the backups: a damaged
// copy in it (named), a folder not the owner's alone or a link (named), its
// bound passed, or its read taking most of a backup's time.
std::optional<std::string> sealed_history_refusal_sentence(const StorageError& error) {
  if (error.kind == StorageErrorKind::Changed && error.detail == archive_refusal::kDamagedStoredSegment &&
      error.needed >= 1 && error.needed <= kMaxArchiveSegmentNumber) {
    return "Nothing was made from the sealed-history folder beside the backups: its copy of " +
           archive_segment_name(static_cast<std::uint32_t>(error.needed)) +
           " does not match the file's signed record. Nothing was changed. Move that copy out of the folder, then "
           "try again: it is written again from the profile.";
  }
  if (error.kind == StorageErrorKind::Changed && error.detail == archive_refusal::kSharedSealedHistoryFolder) {
    return std::string("Nothing was made from the sealed-history folder beside the backups: it is not yours alone "
                       "(another owner, or open to other users). Nothing was changed. Make it yours with access for "
                       "you only, then try again.");
  }
  if (error.kind == StorageErrorKind::Changed && error.detail == archive_refusal::kLinkedSealedHistoryFolder) {
    // An owner who moved the store to another disk left a link: a backup
    // names copies only in a folder of its own, never through a link.
    return "The backup was not made: the sealed-history folder " + sealed_history_folder_name(error.needed) +
           " beside the backup folder is a link to another place, and a backup never follows a link there. Nothing "
           "was changed. Put the folder itself back in place of the link, or remove the link and the next backup makes "
           "the folder afresh; then try again.";
  }
  if (error.kind == StorageErrorKind::Limit && error.detail == backup_bound::kSealedHistory) {
    // The store keeps what the profile keeps: removing old history there
    // removes the store's copies of it as well.
    return "The backup was not made: the sealed price history kept beside the backups would pass " +
           byte_amount_text(error.allowed) + ". Data was retained. Removing old price history in Settings, under "
           "Your saved profile: Remove old price history, also removes its copies beside the backups and frees "
           "that room.";
  }
  if (error.kind == StorageErrorKind::DeadlineExpired && error.detail == backup_deadline::kSealedHistoryRead) {
    // Every backup reads the store whole, so the read grows with the history
    // it keeps: removing old history there shortens it.
    return "The backup was not made: reading the sealed price history kept beside the backups (" +
           byte_amount_text(error.needed) + "), which every backup reads whole, took most of the " +
           format_duration(error.allowed / 1000) +
           " a backup may take. Data was retained. Removing old price history in Settings, under Your saved "
           "profile: Remove old price history, also removes its copies beside the backups and shortens that read.";
  }
  return std::nullopt;
}

}  // namespace

std::string disk_full_sentence(std::string_view folder, const std::optional<ArchiveSpaceView>& space) {
  if (!space) return std::string(kDiskFullText);
  // A change copies at most every page of the live profile to its rollback
  // journal before writing, and the journal is never larger than that.
  std::string text = "The disk that holds the profile folder ";
  text.append(folder).append(" is full: saving a change needs up to ");
  text.append(shown_byte_amount(std::max<std::uint64_t>(space->live_bytes, 1)));
  text.append(" and ").append(shown_byte_amount(space->free_bytes)).append(" is free. ");
  text.append("The change was not saved and nothing was lost. Free space on that disk, then try again; the app "
              "goes on without a restart.");
  return text;
}

void report_command_failure(ProfileWorker& worker, const StorageError& failure, OpenProfileSession& session) {
  FailureDescription described = describe_command_failure(failure, session.is_profile_open());
  // A command that met the marketplace's send pacing (an Apply's identity
  // probe) sent nothing and the profile is as it was: saying it needs
  // attention would send the owner looking for a fault that is not there.
  std::string text(described.text);
  if (is_provider_wait(failure)) {
    described.status = session.is_profile_open() ? WorkerProfileStatus::Open : WorkerProfileStatus::NoProfile;
    text = provider_wait_text(failure.profile.seconds);
  }
  // A profile refused for its sealed history says what is wrong with it.
  if (auto archive = archive_refusal_sentence(failure)) text = std::move(*archive);
  if (auto stored = sealed_history_refusal_sentence(failure)) text = std::move(*stored);
  worker.snapshot.profile_status = status_byte(described.status);
  // Resuming is offered only for what the refusal found interrupted.
  worker.snapshot.setup_interrupted = names_interrupted_initialization(failure);
  worker.snapshot.key_save_interrupted = names_interrupted_credential_selection(failure);
  worker.snapshot.status_text = text;
  if (session.is_profile_open()) {
    auto refreshed = session.refresh_readiness_summary(worker);
    // A disk still without room may refuse the refresh too; the profile is
    // as it was and stays open, so that freeing space is enough to go on.
    if (!refreshed && !is_disk_full(refreshed.error())) {
      session.release_open_profile(worker);
      reset_to_no_profile_views(worker, WorkerProfileStatus::NeedsAttention);
    }
  }
  // Named with the figures Settings shows, read by the refresh just now.
  if (is_disk_full(failure)) {
    text = failure.detail == disk_full_place::kBackups
               ? std::string(kBackupDiskFullText)
               : disk_full_sentence(worker.profile_folder, worker.snapshot.archive_space);
    worker.snapshot.profile_status =
        status_byte(session.is_profile_open() ? WorkerProfileStatus::Open : WorkerProfileStatus::NoProfile);
  }
  // The failure's text stands even when the refresh wrote another.
  worker.snapshot.status_text = std::move(text);
}

void report_copy_import_failure(ProfileWorker& worker, const StorageError& failure) {
  worker.snapshot.profile_status = status_byte(WorkerProfileStatus::TransferNeeded);
  if (failure.kind == StorageErrorKind::Platform && failure.platform != PlatformError::InUse &&
      !is_disk_full(failure)) {
    worker.snapshot.status_text = std::string(kCopyImportRetryText);
  }
  // No profile is there yet: the disk named is the one the copy goes to.
  if (is_disk_full(failure) && failure.detail != disk_full_place::kBackups) {
    worker.snapshot.status_text = "The disk that holds " + worker.profile_folder +
                                  " is full, so the earlier profile was not copied there. Nothing was imported and "
                                  "the earlier profile is unchanged. Free space on that disk, then try again.";
  }
}

void report_first_create_failure(ProfileWorker& worker, const StorageError& failure) {
  worker.snapshot.profile_status = status_byte(WorkerProfileStatus::CreateOrChoose);
  // The profile's folder is gone again: the folder named is the one it was
  // to be made in.
  const std::string folder = parent_path(worker.profile_folder).value_or(worker.profile_folder);
  if (is_disk_full(failure)) {
    worker.snapshot.status_text = "The disk that holds " + folder +
                                  " is full, so the new profile was not set up there. Nothing was lost. Free space "
                                  "on that disk, then try again.";
    return;
  }
  // The table's text for such a failure sends the owner to an interrupted
  // set-up, and this one left nothing to resume.
  if (describe_command_failure(failure, false).text != kAttentionText) return;
  worker.snapshot.status_text = "The new profile could not be set up in " + folder +
                                ", and what this try had made there was taken away again. Nothing was lost. Make "
                                "sure that folder can be written, then press Create again.";
}

std::optional<std::string_view> command_own_failure_text(const WorkerCommand& command, const StorageError& failure) {
  // The table's text for refused state speaks of paths and migration
  // backups, which the pricing commands never touch.
  if (failure.kind != StorageErrorKind::InvalidRequest) return std::nullopt;
  const auto* pricing = std::get_if<PricingControl>(&command);
  if (pricing == nullptr) return std::nullopt;
  if (std::holds_alternative<SavePolicy>(pricing->command)) return kPolicyRefusedInputText;
  if (std::holds_alternative<SaveEconomics>(pricing->command)) return kEconomicsRefusedInputText;
  if (!runs_on_profile_controller(pricing->command)) return std::nullopt;
  return kPricingInvalidStateText;
}

void report_failed_command(WorkerDispatch& dispatch, ProfileWorker& worker, const WorkerCommand& command,
                           const StorageError& failure) {
  dispatch.report_command_failure(worker, failure);
  if (const auto own = command_own_failure_text(command, failure)) worker.snapshot.status_text = std::string(*own);
}

void report_tick_failure(ProfileWorker& worker, const StorageError& failure, OpenProfileSession& session) {
  report_command_failure(worker, failure, session);
  if (failure.kind == StorageErrorKind::InvalidRequest) {
    worker.snapshot.status_text =
        std::string(is_clock_refusal(failure) ? kTickInvalidStateText : kTickRefusedStateText);
  }
  if (failure.kind == StorageErrorKind::Profile && failure.profile.kind == ProfileErrorKind::Conflict) {
    worker.snapshot.status_text = std::string(kTickConflictText);
  }
  // A change that went out and could not be settled for want of room: which
  // change, and that freeing the disk settles it, never "not saved".
  const std::optional<std::string>& unfinished =
      worker.interrupted_automatic_write ? worker.interrupted_automatic_write : worker.interrupted_apply;
  if (is_disk_full(failure) && failure.detail != disk_full_place::kBackups && unfinished) {
    std::string text = *unfinished;
    text.append(" ").append(settle_disk_full_sentence(worker.profile_folder, worker.snapshot.archive_space));
    worker.snapshot.status_text = std::move(text);
  }
}

}  // namespace bw
