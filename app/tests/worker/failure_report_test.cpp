/*
 * Checks how a failed worker command becomes the profile status and the sentence the owner reads.
 * A pure table turns a failure and an open flag into a description; the report functions then
 * apply it to a worker, first asking an open session to refresh, so that the outcome depends on
 * whether the profile can still be read. A fake session scripts that refresh and records a
 * release, and a filled worker shows what is kept or cleared. Later tests cover the sentences that
 * carry figures and file names, then the separate wording for a first Create, the tick and pricing
 * commands.
 */
#include "app/worker/failure_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "app/interfaces/no_profile_views.h"
#include "app/pricing/pricing_step_result.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/initialization/interrupted_work.h"

namespace bw {
namespace {

// The sentence shared by the failures that have no wording of their own, so many table rows expect
// it.
constexpr std::string_view kAttention =
    "Profile access needs attention. Data was retained. Resume the matching interrupted setup, or select the "
    "correct saved profile.";
constexpr std::string_view kInUse =
    "This profile is already in use. Close the other app, then retry. Nothing was reset.";

// The plain form, which names neither folder nor figures. The report uses it when the refresh gave
// no reading of the disk.
constexpr std::string_view kDiskFull =
    "The disk that holds this profile is full, so the change was not saved. Nothing was lost. Free space on that "
    "disk, then try again.";

// The helpers fill one part of StorageError each: the profile kind is nested in the second member,
// the platform kind is the third, and a tagged error has only its outer kind.
StorageError profile_failure(ProfileErrorKind kind) { return StorageError{StorageErrorKind::Profile, {kind}}; }
StorageError platform_failure(PlatformError kind) { return StorageError{StorageErrorKind::Platform, {}, kind}; }
StorageError tagged(StorageErrorKind kind) { return StorageError{kind}; }
// A Limit error says which bound was passed in `detail`, so two errors of the same kind can need
// different sentences.
StorageError archive_bound_failure(std::uint8_t bound) {
  StorageError error{StorageErrorKind::Limit};
  error.detail = bound;
  return error;
}

// Exercises the table without a worker or a session, so the open flag is passed by hand and no
// refresh can alter the result. The report functions may still end with another status, as the
// send pacing test shows for ProviderWait.
TEST(WorkerFailureReport, StatusAndTextByFailure) {
  using S = WorkerProfileStatus;
  struct Case {
    StorageError failure;
    bool open;
    S status;
    std::string_view text;
  };
  // Conflict, missing credentials and a full disk leave the profile's health alone, so the flag
  // decides: Open when true, NoProfile when false. ProviderWait and the archives bound are tried
  // with the flag true and still give NeedsAttention. For a Limit, the detail matters: kDatabase
  // gets the general sentence, kArchives gets the one about old price history.
  const Case cases[] = {
      {profile_failure(ProfileErrorKind::Conflict), true, S::Open,
       "Settings changed. Refresh the current state before saving again."},
      {profile_failure(ProfileErrorKind::Conflict), false, S::NoProfile,
       "Settings changed. Refresh the current state before saving again."},
      {profile_failure(ProfileErrorKind::CredentialsNotConfigured), true, S::Open,
       "Add your MiningRigRentals API credentials to continue."},
      {profile_failure(ProfileErrorKind::CredentialsNotConfigured), false, S::NoProfile,
       "Add your MiningRigRentals API credentials to continue."},
      {profile_failure(ProfileErrorKind::Overflow), false, S::NeedsAttention,
       "This profile requires maintenance before further changes."},
      {profile_failure(ProfileErrorKind::InUse), false, S::InUseElsewhere, kInUse},
      {profile_failure(ProfileErrorKind::CutoverRequired), false, S::TransferNeeded,
       "This saved profile needs a verified native migration. Existing data is retained; no automatic migration "
       "ran."},
      {profile_failure(ProfileErrorKind::ProviderWait), true, S::NeedsAttention, kAttention},
      {profile_failure(ProfileErrorKind::Missing), false, S::NeedsAttention, kAttention},
      {profile_failure(ProfileErrorKind::LimitReached), false, S::NeedsAttention, kAttention},
      // A full disk is the disk's, never the profile's: the profile stays as it was.
      {profile_failure(ProfileErrorKind::DiskFull), true, S::Open, kDiskFull},
      {profile_failure(ProfileErrorKind::DiskFull), false, S::NoProfile, kDiskFull},
      {platform_failure(PlatformError::InUse), false, S::InUseElsewhere, kInUse},
      {platform_failure(PlatformError::NotFound), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::InvalidRequest), false, S::NeedsAttention,
       "Check the selected paths and required approval. Nothing was reset. Migration backups need an existing "
       "folder outside the profile."},
      {tagged(StorageErrorKind::Cancelled), false, S::TransferNeeded,
       "Stopped before migration commit. Any recovery backup was retained. No pricing was enabled."},
      {tagged(StorageErrorKind::Auxiliary), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::Payload), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::Inventory), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::Io), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::Encoding), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::Changed), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::DeadlineExpired), false, S::NeedsAttention, kAttention},
      {tagged(StorageErrorKind::Limit), false, S::NeedsAttention, kAttention},
      {archive_bound_failure(backup_bound::kDatabase), false, S::NeedsAttention, kAttention},
      {archive_bound_failure(backup_bound::kArchives), true, S::NeedsAttention,
       "The backup would be larger than 1 GiB with the sealed price history, so it was not made. Data was "
       "retained. Old price history can be removed in Settings, under Your saved profile: Remove old price "
       "history."},
  };
  for (const Case& c : cases) {
    const FailureDescription d = describe_command_failure(c.failure, c.open);
    EXPECT_EQ(d.status, c.status) << static_cast<int>(c.failure.kind) << " " << static_cast<int>(c.failure.profile.kind);
    EXPECT_EQ(d.text, c.text) << static_cast<int>(c.failure.kind);
  }
}

// Stands in for the open profile. `readable` and `disk_full` choose how the refresh ends, and
// `released` records whether the report gave the profile up.
class FakeSession final : public OpenProfileSession {
 public:
  bool open = false;
  bool readable = true;
  bool released = false;
  // What the refresh reads of the disk, as the readiness summary stores it;
  // `disk_full` makes the refresh itself meet the full disk after that.
  std::optional<ArchiveSpaceView> space;
  bool disk_full = false;
  bool is_profile_open() const override { return open; }
  // A successful refresh overwrites both status and text, as a healthy profile would. The report
  // therefore has to put the failure's sentence in after it, or the owner would read "Ready."
  // following a failed command.
  StorageStatus refresh_readiness_summary(ProfileWorker& worker) override {
    // Fails before touching the snapshot, so nothing in the worker is renewed by an unreadable
    // profile.
    if (!readable) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
    // Stored ahead of the disk-full return on purpose: the report can then quote the figures even
    // when the refresh itself fails.
    worker.snapshot.archive_space = space;
    if (disk_full) return storage_error(ProfileError{ProfileErrorKind::DiskFull});
    worker.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
    worker.snapshot.status_text = "Ready.";
    return Ok<StorageError>();
  }
  // Closing also clears `open`, so a later question to the session agrees with the release.
  void release_open_profile(ProfileWorker&) override {
    released = true;
    open = false;
  }
};

// Fills the worker with values that an empty one would not have (generation 7, credentials set, a
// pricing text, a rigs label), so a test can tell a field that was kept from one that was cleared.
ProfileWorker open_worker() {
  ProfileWorker worker;
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  worker.snapshot.profile_generation = 7;
  worker.snapshot.credentials_configured = true;
  worker.pricing_view.readiness_text = "Automatic pricing is ready.";
  // The snapshot carries its own copy of the pricing view, so both start with the same text.
  worker.snapshot.pricing = worker.pricing_view;
  OwnerView rigs;
  rigs.label = "Loaded 1 owned rig.";
  worker.owner_view->replace(rigs);
  return worker;
}

// Settings offers to resume only what the refusal found interrupted: a
// refusal for any other cause (an older database was one) offers neither.
TEST(WorkerFailureReport, ResumeIsOfferedOnlyForWhatTheRefusalFoundInterrupted) {
  struct Case {
    const char* name;
    StorageError failure;
    bool setup;
    bool key_save;
  };
  // The same RecoveryRequired failure is used bare and marked, so only the mark can explain a
  // difference in the two flags.
  const StorageError recovery = profile_failure(ProfileErrorKind::RecoveryRequired);
  // The platform NotFound row shows that the mark works on another kind of failure too. The last
  // row marks a Limit, whose `detail` already holds a bound, and expects neither offer.
  const Case cases[] = {
      {"a refusal of its own", recovery, false, false},
      {"a setup stopped before its end", mark_interrupted(recovery, interrupted_work::kInitialization), true, false},
      {"a key save written but not committed", mark_interrupted(recovery, interrupted_work::kCredentialSelection),
       false, true},
      {"a setup stopped before its database",
       mark_interrupted(platform_failure(PlatformError::NotFound), interrupted_work::kInitialization), true, false},
      // A Limit's detail is its bound, never an interruption.
      {"a bound", mark_interrupted(archive_bound_failure(backup_bound::kDatabase), interrupted_work::kInitialization),
       false, false},
  };
  // One worker goes through all the cases, so each report must also clear what the one before it
  // set. The setup flag goes false, true, false, true, false; a flag that was only ever raised
  // would fail at the third case.
  ProfileWorker worker = open_worker();
  FakeSession session;
  for (const Case& c : cases) {
    report_command_failure(worker, c.failure, session);
    EXPECT_EQ(worker.snapshot.setup_interrupted, c.setup) << c.name;
    EXPECT_EQ(worker.snapshot.key_save_interrupted, c.key_save) << c.name;
    EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::NeedsAttention)) << c.name;
  }
}

// The refresh succeeds here and writes Open with "Ready."; the status is kept from it, while the
// text must be the conflict's.
TEST(WorkerFailureReport, AReadableProfileKeepsItsStatusAndTheFailureText) {
  ProfileWorker worker = open_worker();
  FakeSession session;
  session.open = true;
  report_command_failure(worker, profile_failure(ProfileErrorKind::Conflict), session);
  EXPECT_FALSE(session.released);
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::Open));
  EXPECT_EQ(worker.snapshot.status_text, "Settings changed. Refresh the current state before saving again.");
  EXPECT_EQ(worker.snapshot.profile_generation, 7u);
}

// A command that met the marketplace's send pacing sent nothing: the
// report says how long to wait and leaves the profile's status alone, open
// or closed.
TEST(WorkerFailureReport, ASendPacingWaitSaysHowLongAndNeedsNoAttention) {
  // The table alone would give this kind NeedsAttention and the general sentence, so the results
  // below show that the report treats a wait separately.
  StorageError wait = profile_failure(ProfileErrorKind::ProviderWait);
  wait.profile.seconds = 30;
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open);
    ProfileWorker worker = open_worker();
    FakeSession session;
    session.open = open;
    report_command_failure(worker, wait, session);
    EXPECT_FALSE(session.released);
    // With the session closed there is no refresh to supply a status, and the wait must not turn a
    // missing profile into one that needs attention.
    EXPECT_EQ(worker.snapshot.profile_status,
              status_byte(open ? WorkerProfileStatus::Open : WorkerProfileStatus::NoProfile));
    EXPECT_EQ(worker.snapshot.status_text,
              "Waiting for the shared API budget or previous read to drain (30s). Nothing was sent; try again after "
              "the wait.");
  }
  // A long wait reads in minutes.
  wait.profile.seconds = 150;
  ProfileWorker worker = open_worker();
  FakeSession session;
  session.open = true;
  report_command_failure(worker, wait, session);
  // 150 seconds are split as 2 × 60 + 30 and read "2m 30s", whereas the 30 seconds above stay
  // "30s".
  EXPECT_EQ(worker.snapshot.status_text,
            "Waiting for the shared API budget or previous read to drain (2m 30s). Nothing was sent; try again after "
            "the wait.");
}

// The refresh answers Corrupt, so the report releases the session and empties what the worker
// showed of the profile. The sentence still comes from the command's own failure, not from the
// refresh's.
TEST(WorkerFailureReport, AProfileThatCanNoLongerBeReadIsClosed) {
  ProfileWorker worker = open_worker();
  FakeSession session;
  session.open = true;
  session.readable = false;
  report_command_failure(worker, profile_failure(ProfileErrorKind::InUse), session);
  EXPECT_TRUE(session.released);
  // InUse on its own maps to InUseElsewhere, as the table and the closed-session test show. Here
  // the profile was open and became unreadable, so NeedsAttention takes its place.
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::NeedsAttention));
  EXPECT_EQ(worker.snapshot.status_text, kInUse);
  // The generation belongs to the profile that was released, so it becomes empty; keeping 7 would
  // describe a profile no longer open.
  EXPECT_FALSE(worker.snapshot.profile_generation);
  EXPECT_FALSE(worker.snapshot.credentials_configured);
  // Compared with the builder's own result, so a change to the wording for no profile does not
  // have to be repeated here.
  EXPECT_EQ(worker.snapshot.pricing.readiness_text, build_no_profile_pricing_view().readiness_text);
  const OwnerView owner = worker.owner_view->copy();
  EXPECT_EQ(owner.label, "Save and validate MiningRigRentals credentials to load owned rigs.");
  EXPECT_EQ(owner.revision, 1u);
}

// A write the disk had no room for names the disk: the profile's folder,
// what a change may need and what is free, the figures Settings shows from
// the same read. The profile stays open, also when the refresh meets the
// full disk too, so that freeing space is enough to go on.
TEST(WorkerFailureReport, AFullDiskNamesTheDiskAndKeepsTheProfileOpen) {
  // The figures are chosen to show the rounding: 1,234,000 bytes read as "1.2 MB" in decimal
  // units, and zero free bytes are written out as "0 bytes".
  ArchiveSpaceView space;
  space.live_bytes = 1'234'000;
  space.free_bytes = 0;
  // The second pass makes the refresh fail with DiskFull after it has stored the space. Unlike the
  // Corrupt refresh above, that failure must not release the session, and both passes expect the
  // same status and sentence.
  for (const bool refresh_fails : {false, true}) {
    SCOPED_TRACE(refresh_fails);
    ProfileWorker worker = open_worker();
    worker.profile_folder = "/home/owner/Brackenway/profile";
    FakeSession session;
    session.open = true;
    session.space = space;
    session.disk_full = refresh_fails;
    report_command_failure(worker, profile_failure(ProfileErrorKind::DiskFull), session);
    EXPECT_FALSE(session.released);
    EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::Open));
    EXPECT_EQ(worker.snapshot.status_text,
              "The disk that holds the profile folder /home/owner/Brackenway/profile is full: saving a change needs "
              "up to 1.2 MB and 0 bytes is free. The change was not saved and nothing was lost. Free space on that "
              "disk, then try again; the app goes on without a restart.");
    EXPECT_EQ(worker.snapshot.profile_generation, 7u);
    // The reading stays in the snapshot, so Settings and the sentence show the same numbers.
    ASSERT_TRUE(worker.snapshot.archive_space);
    EXPECT_EQ(worker.snapshot.archive_space->free_bytes, 0u);
  }
  // Without a read of the disk the sentence names the disk alone.
  ProfileWorker worker = open_worker();
  FakeSession session;
  session.open = true;
  // `space` was left empty, so there is nothing to quote and the plain sentence is expected.
  report_command_failure(worker, profile_failure(ProfileErrorKind::DiskFull), session);
  EXPECT_EQ(worker.snapshot.status_text, kDiskFull);
}

// A profile refused for its sealed history, and a backup refused for a
// damaged segment, say what is wrong and name the file.
TEST(WorkerFailureReport, ASealedHistoryRefusalNamesWhatIsWrong) {
  // Each refusal has the same Corrupt profile kind, so the sentence can depend only on the outer
  // kind, the detail and the two numbers. What `needed` and `allowed` count changes with the
  // detail.
  const auto refusal = [](StorageErrorKind kind, std::uint8_t detail, std::uint64_t needed, std::uint64_t allowed) {
    StorageError error{kind, {ProfileErrorKind::Corrupt}};
    error.detail = detail;
    error.needed = needed;
    error.allowed = allowed;
    return error;
  };
  struct Case {
    StorageError failure;
    std::string_view text;
  };
  // The numbers reach the text in different forms. A segment number is padded to six digits, so 4
  // gives journal-archive-000004.sqlite3, and the linked folder's value is written as sixteen hex
  // digits. In the sealed-history limit, 68719476736 bytes read as 68.7 GB and `needed` is one
  // byte more. In the deadline row, 12345678901 bytes read as 12.3 GB, and 180000 is in
  // milliseconds, giving 3m 0s.
  const Case cases[] = {
      {refusal(StorageErrorKind::Profile, archive_refusal::kHistoryIsNewer, 4, 3),
       "The profile was not opened: customer.sqlite3 is older than the price history beside it "
       "(journal-archive-000004.sqlite3 was sealed after it; it records 3 sealed files). Nothing was deleted. Put "
       "back the customer.sqlite3 this installation wrote last, or restore the profile from a backup."},
      {refusal(StorageErrorKind::Profile, archive_refusal::kRecordsCut, 3, 2),
       "The profile was not opened: its signed price journal counts 3 sealed price history files, but "
       "customer.sqlite3 records only 2, so records of sealed history were removed from it. Nothing was deleted. "
       "Put back the customer.sqlite3 this installation wrote last, or restore the profile from a backup."},
      {refusal(StorageErrorKind::Changed, archive_refusal::kDamagedSegmentCopy, 2, 0),
       "The backup was not made: sealed price history file journal-archive-000002.sqlite3 does not match its "
       "signed record, so no backup may carry it. Nothing was changed. Restore that file from an earlier backup, "
       "then make the backup again."},
      {refusal(StorageErrorKind::Changed, archive_refusal::kDamagedStoredSegment, 3, 0),
       "Nothing was made from the sealed-history folder beside the backups: its copy of "
       "journal-archive-000003.sqlite3 does not match the file's signed record. Nothing was changed. Move that "
       "copy out of the folder, then try again: it is written again from the profile."},
      {refusal(StorageErrorKind::Changed, archive_refusal::kSharedSealedHistoryFolder, 0, 0),
       "Nothing was made from the sealed-history folder beside the backups: it is not yours alone (another owner, "
       "or open to other users). Nothing was changed. Make it yours with access for you only, then try again."},
      {refusal(StorageErrorKind::Changed, archive_refusal::kLinkedSealedHistoryFolder, 0x0123456789abcdefULL, 0),
       "The backup was not made: the sealed-history folder sealed-history-0123456789abcdef beside the backup folder "
       "is a link to another place, and a backup never follows a link there. Nothing was changed. Put the folder "
       "itself back in place of the link, or remove the link and the next backup makes the folder afresh; then try "
       "again."},
      {refusal(StorageErrorKind::Limit, backup_bound::kSealedHistory, 68719476737, 68719476736),
       "The backup was not made: the sealed price history kept beside the backups would pass 68.7 GB. Data was "
       "retained. Removing old price history in Settings, under Your saved profile: Remove old price history, "
       "also removes its copies beside the backups and frees that room."},
      {refusal(StorageErrorKind::DeadlineExpired, backup_deadline::kSealedHistoryRead, 12345678901, 180000),
       "The backup was not made: reading the sealed price history kept beside the backups (12.3 GB), which every "
       "backup reads whole, took most of the 3m 0s a backup may take. Data was retained. Removing old price "
       "history in Settings, under Your saved profile: Remove old price history, also removes its copies beside "
       "the backups and shortens that read."},
  };
  // The worker is new for each case and the session stays closed, so the status comes from the
  // failure alone.
  for (const Case& c : cases) {
    ProfileWorker worker;
    worker.owner_view = std::make_shared<OwnerViewHolder>();
    FakeSession session;
    report_command_failure(worker, c.failure, session);
    EXPECT_EQ(worker.snapshot.status_text, c.text);
    EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::NeedsAttention));
  }
}

// The counterpart of the unreadable profile above: the same InUse failure with no session open
// keeps the table's InUseElsewhere, and there is nothing to release.
TEST(WorkerFailureReport, WithoutAProfileOnlyTheTableDecides) {
  ProfileWorker worker;
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  FakeSession session;
  report_command_failure(worker, profile_failure(ProfileErrorKind::InUse), session);
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::InUseElsewhere));
  EXPECT_EQ(worker.snapshot.status_text, kInUse);
  EXPECT_FALSE(session.released);
}

// A first Create whose set-up failed took back what it made: Create is
// offered again, and no sentence sends the owner to a set-up to resume.
TEST(WorkerFailureReport, AFirstCreateTakenBackOffersCreateAndNamesItsFolder) {
  struct Case {
    StorageError failure;
    std::string_view text;
  };
  // The folder named is the parent of the worker's profile folder: /owner/app/data/profile gives
  // /owner/app/data, because the profile folder itself was taken away again. Io and Database share
  // one sentence, a full disk has its own, and InUse keeps the usual text since writing to the
  // folder was not the problem.
  const Case cases[] = {
      {platform_failure(PlatformError::Io),
       "The new profile could not be set up in /owner/app/data, and what this try had made there was taken away "
       "again. Nothing was lost. Make sure that folder can be written, then press Create again."},
      {profile_failure(ProfileErrorKind::Database),
       "The new profile could not be set up in /owner/app/data, and what this try had made there was taken away "
       "again. Nothing was lost. Make sure that folder can be written, then press Create again."},
      {profile_failure(ProfileErrorKind::DiskFull),
       "The disk that holds /owner/app/data is full, so the new profile was not set up there. Nothing was lost. "
       "Free space on that disk, then try again."},
      {profile_failure(ProfileErrorKind::InUse), kInUse},
  };
  for (const Case& c : cases) {
    ProfileWorker worker;
    worker.owner_view = std::make_shared<OwnerViewHolder>();
    worker.profile_folder = "/owner/app/data/profile";
    FakeSession session;
    // The order matters: the general report runs first and sets its own status, then the
    // first-create report replaces it with CreateOrChoose and rewords the text where it has
    // something better to say.
    report_command_failure(worker, c.failure, session);
    report_first_create_failure(worker, c.failure);
    EXPECT_EQ(worker.snapshot.status_text, c.text);
    EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::CreateOrChoose));
  }
}

// The tick saves nothing the owner typed: a conflict it meets (work still
// being settled after a start, say) never reads as a changed setting, and a
// state it refuses blames the clock only when the clock was refused.
TEST(WorkerFailureReport, TheTickHasItsOwnTextOnlyForRefusedStateAndConflicts) {
  // Only the text is compared. Status is left out because the session is open and readable in each
  // case.
  struct Case {
    StorageError failure;
    std::string_view text;
  };
  // The first two rows are both refused states but expect different texts: only the one made by
  // clock_refusal() may mention the clock. The last two show that other failures keep their
  // ordinary sentences.
  const Case cases[] = {
      {clock_refusal(), kTickInvalidStateText},
      {tagged(StorageErrorKind::InvalidRequest), kTickRefusedStateText},
      {profile_failure(ProfileErrorKind::Conflict), kTickConflictText},
      {profile_failure(ProfileErrorKind::InUse), kInUse},
      {tagged(StorageErrorKind::Io), kAttention},
  };
  for (const Case& c : cases) {
    ProfileWorker worker = open_worker();
    FakeSession session;
    session.open = true;
    report_tick_failure(worker, c.failure, session);
    EXPECT_EQ(worker.snapshot.status_text, c.text);
    // The table's sentence for a conflict begins with "Settings changed", so this catches a tick
    // that falls through to it.
    EXPECT_EQ(worker.snapshot.status_text.find("Settings changed"), std::string::npos);
    EXPECT_FALSE(session.released);
  }
}

TEST(WorkerFailureReport, PricingCommandsHaveTheirOwnTextOnlyForRefusedInputOrState) {
  struct Case {
    const char* name;
    WorkerCommand command;
    StorageError failure;
    // Empty means that the command has no wording of its own for this failure.
    std::optional<std::string_view> text;
  };
  const StorageError refused = tagged(StorageErrorKind::InvalidRequest);
  // Both conditions are needed: a pricing command and an InvalidRequest. Rows with a Conflict, Io
  // or InUse failure keep the command and vary the failure; the migration and open rows keep the
  // refusal and vary the command. All of these expect no text. Among the refused pricing commands,
  // the two saves differ from the rest because their input comes from a form the owner can
  // correct.
  const Case cases[] = {
      {"review", PricingControl{ReviewPrice{}}, refused, kPricingInvalidStateText},
      {"apply", PricingControl{ApplyReviewedPrice{}}, refused, kPricingInvalidStateText},
      {"turn on", PricingControl{TurnOnAutomaticPricing{}}, refused, kPricingInvalidStateText},
      {"stop", PricingControl{StopAutomaticPricing{}}, refused, kPricingInvalidStateText},
      // Refused form input, not stored state: each save says what it checks.
      {"save policy", PricingControl{SavePolicy{}}, refused, kPolicyRefusedInputText},
      {"save economics", PricingControl{SaveEconomics{}}, refused, kEconomicsRefusedInputText},
      {"save policy stale", PricingControl{SavePolicy{}}, profile_failure(ProfileErrorKind::Conflict), std::nullopt},
      {"save economics io", PricingControl{SaveEconomics{}}, tagged(StorageErrorKind::Io), std::nullopt},
      {"review in use", PricingControl{ReviewPrice{}}, profile_failure(ProfileErrorKind::InUse), std::nullopt},
      {"apply io", PricingControl{ApplyReviewedPrice{}}, tagged(StorageErrorKind::Io), std::nullopt},
      {"migration", MigrateProfile{}, refused, std::nullopt},
      {"open", OpenProfile{}, refused, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(command_own_failure_text(c.command, c.failure), c.text) << c.name;
}

}  // namespace
}  // namespace bw
