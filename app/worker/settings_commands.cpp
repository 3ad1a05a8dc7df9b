// The credential, settings and history commands. Each needs an open
// profile except the market display currency.

#include "app/interfaces/no_profile_views.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/handle_profile.h"
#include "app/worker/sealed_history_texts.h"
#include "profile/operations/archive_space/profile_space.h"
#include "profile/operations/older_database_check.h"

namespace bw {

// Refused, rejected and saved credentials all end in a summary with an Ok path; they differ in the
// status text. Errors are left for a missing profile and for a failing validation or save.
StorageStatus CommandDispatcher::save_credentials(ProfileWorker& worker, CredentialRole::CredentialSource source,
                                                  std::uint64_t generation, const std::atomic<bool>& shutdown) {
  // This comes before the profile test, so a retained confirmation ends the command even with no
  // profile open, and the new source is not tried.
  if (parts_.account.credentials->retain_uncertain_confirmation()) return summarise(worker);
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  BW_TRY(auto outcome,
         parts_.account.credentials->validate_and_save_credentials(worker, *profile_, source, generation, shutdown));
  // Refused before anything was tried: the role's sentence says why.
  if (outcome == CredentialRole::CredentialOutcome::Refused) return summarise(worker);
  // Read after the validation and save, which receive the worker, so that the label reflects the
  // view as they left it.
  const std::string owner_text = describe_owner_view_or_default(*worker.owner_view).label;
  if (outcome == CredentialRole::CredentialOutcome::Rejected) {
    // A rejection shows the owner's label alone, without the sentence that says the credentials
    // were saved or the file selected.
    worker.snapshot.status_text = owner_text;
  } else {
    worker.snapshot.status_text =
        std::string(source.file ? dispatch_texts::kCredentialFileSelected : dispatch_texts::kCredentialsSaved) +
        owner_text;
  }
  return summarise(worker);
}

StorageStatus CommandDispatcher::set_public_connections(ProfileWorker& worker, const SetPublicConnections& command) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  // Presence and number are separate: no value gives disabled with count 0, a value of 3 gives
  // enabled with 3, and a value of 0 gives enabled with 0.
  const bool enabled = command.connections.has_value();
  const std::uint8_t count = command.connections.value_or(0);
  ProfileHandle& handle = profile_->handle();
  // Saving comes first, so a failed save returns before the running feed is touched.
  BW_TRY_STATUS(parts_.operations->save_public_connections(handle, command.profile_generation, enabled, count));
  // The preference stays saved even when the running feed refuses it.
  if (parts_.account.feed->public_feed_running() && !parts_.account.feed->set_public_feed_active(enabled, count)) {
    // Reached only with a running feed that refused the change; the status text and summary are
    // not renewed. A feed that is not running is not asked, and the command succeeds.
    return storage_error(ProfileError{ProfileErrorKind::Binding});
  }
  worker.snapshot.status_text = dispatch_texts::kConnectionsSaved;
  return summarise(worker);
}

StorageStatus CommandDispatcher::set_market_display_currency(ProfileWorker& worker,
                                                             const SetMarketDisplayCurrency& command) {
  static constexpr const char* kCodes[] = {"BTC", "LTC", "DOGE", "ETH", "BCH"};
  // The limit must follow the length of kCodes: five codes make 4 the last index. A currency of 2
  // shows DOGE, and 5 is refused before the array is read.
  if (command.currency > 4) return storage_error(StorageErrorKind::InvalidRequest);
  // The choice is kept in the worker's snapshot and passed to a running feed; nothing here writes
  // it to a profile.
  worker.snapshot.market_display_currency = command.currency;
  if (parts_.account.feed->public_feed_running()) parts_.account.feed->set_public_feed_currency(command.currency);
  worker.snapshot.status_text = std::string("Public market display changed to ") + kCodes[command.currency] +
                                ". Pricing currencies were not changed.";
  return summarise(worker);
}

StorageStatus CommandDispatcher::remove_old_price_history(ProfileWorker& worker,
                                                          const RemoveOldPriceHistory& command) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  // The sealed-history store sits beside the admitted storage's backups.
  std::optional<std::string> backups;
  // Without an admitted layout, backups stays empty and the removal is told of no backups folder.
  if (const AdmittedLayout* layout = parts_.storage->admitted_layout()) backups = layout->backups_folder;
  auto removed = parts_.operations->remove_old_price_history(profile_->handle(), command.profile_generation,
                                                             command.through, backups);
  if (!removed) {
    const StorageError& error = removed.error();
    // Refused before anything was recorded: the profile stays as it was.
    if (error.kind == StorageErrorKind::Profile && error.profile.kind == ProfileErrorKind::Conflict) {
      // A conflict becomes a status text and a normal summary. Any other error goes back to the
      // caller with the status text unchanged.
      worker.snapshot.status_text = dispatch_texts::kPriceHistoryKept;
      return summarise(worker);
    }
    return Err{error};
  }
  // Only a count of 1 takes the singular: 1 reads "1 old sealed price history segment", while 0
  // and 2 read "segments".
  std::string text = "Removed " + std::to_string(removed->removed) + " old sealed price history segment" +
                     (removed->removed == 1 ? "" : "s") + " and freed " + byte_amount_text(removed->freed_bytes) +
                     ". History now starts at the oldest kept segment.";
  if (removed->files_left) {
    text += " Some of their files could not be deleted now; they are deleted the next time the profile is opened.";
  }
  // Copies are counted apart from segments, with their own freed bytes. Three removed segments
  // with one removed copy read "Their 1 copy ... was removed too".
  if (removed->stored_copies_removed != 0) {
    const bool one = removed->stored_copies_removed == 1;
    text += " Their " + std::to_string(removed->stored_copies_removed) + (one ? " copy" : " copies") +
            " in the sealed-history folder beside the backups " + (one ? "was" : "were") + " removed too, freeing " +
            byte_amount_text(removed->stored_bytes_freed) + " there.";
  }
  // Not an alternative to the sentence above: when some copies went and others stayed, the owner
  // reads both.
  if (removed->stored_copies_left) text += stored_copies_left_text(removed->store_refusal, removed->store_folder);
  worker.snapshot.status_text = std::move(text);
  // The summary reads the space used again.
  return summarise(worker);
}

StorageStatus CommandDispatcher::resolve_sealed_history_file(ProfileWorker& worker,
                                                             const ResolveSealedHistoryFile& command) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  auto resolved = parts_.operations->resolve_sealed_history_file(profile_->handle(), command.profile_generation,
                                                                 command.segment, command.backup_folder);
  if (!resolved) {
    const StorageError& error = resolved.error();
    // Refused before anything was recorded: the profile stays as it was.
    if (error.kind == StorageErrorKind::Profile && error.profile.kind == ProfileErrorKind::Conflict) {
      // As with the removal, only a conflict is turned into a text here; the other errors are
      // returned.
      worker.snapshot.status_text = dispatch_texts::kSealedHistoryKept;
      return summarise(worker);
    }
    return Err{error};
  }
  // A refused restore arrives here too, with changed false and its reason as the text. Moving the
  // text out leaves changed readable below.
  worker.snapshot.status_text = std::move(resolved->text);
  // History and the summary read the segments' report again.
  if (resolved->changed && build_worker_history(*parts_.account.history, worker, profile_->handle(), 0)) {
    // History is rebuilt from section 0 only after a change. If the rebuild fails, the snapshot
    // keeps its earlier history and the command still goes on, since the file itself has already
    // been dealt with.
    worker.snapshot.history = worker.history_view.published;
  }
  return summarise(worker);
}

StorageStatus CommandDispatcher::accept_older_database(ProfileWorker& worker, const AcceptOlderDatabase& command) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  ProfileHandle& handle = profile_->handle();
  // With no finding held there is nothing to accept, and the owner gets the same text as after a
  // conflict.
  if (!profile_->older_database()) {
    worker.snapshot.status_text = dispatch_texts::kOlderDatabaseKept;
    return summarise(worker);
  }
  // Taken as a copy because the finding in the profile is replaced further down, while the
  // accepted sentence must describe what the owner was shown.
  const OlderDatabaseFinding shown = *profile_->older_database();
  // The bw:: prefix selects the free function, which this member of the same name would otherwise
  // hide.
  auto accepted = bw::accept_older_database(handle, command.profile_generation, command.missing_changes);
  // A conflict passes through to the new comparison; any other error returns before the finding is
  // replaced.
  if (!accepted && (accepted.error().kind != StorageErrorKind::Profile ||
                    accepted.error().profile.kind != ProfileErrorKind::Conflict)) {
    return Err{accepted.error()};
  }
  // What the files show now, accepted or not: a refusal offers the count as
  // it stands.
  BW_TRY(auto older, compare_database_with_nonce_store(handle));
  // If the comparison fails, the command has already returned and the old finding stays in place.
  profile_->set_older_database(std::move(older));
  worker.snapshot.status_text =
      accepted ? older_database_accepted_sentence(shown) : std::string(dispatch_texts::kOlderDatabaseKept);
  return summarise(worker);
}

StorageStatus CommandDispatcher::load_history(ProfileWorker& worker, const LoadHistory& command) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  // Builds the requested section into worker.history_view. A failure returns here, before the
  // snapshot's history or status text changes.
  BW_TRY_STATUS(build_worker_history(*parts_.account.history, worker, profile_->handle(), command.section));
  worker.snapshot.history = worker.history_view.published;
  // The notice belongs to the same published view as the history just copied, so the two describe
  // the same section.
  worker.snapshot.status_text = worker.history_view.published.notice;
  return summarise(worker);
}

}  // namespace bw
