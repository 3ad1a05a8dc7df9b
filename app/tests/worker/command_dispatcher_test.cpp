/*
 * Sends commands and timed ticks through the dispatcher with fakes behind it and checks three
 * things: the returned status, the worker's snapshot and the calls the fakes logged. A returned
 * error and a refusal told only by the snapshot are different results: several commands that do
 * nothing but explain themselves still return success. The fakes write into one shared log, so the
 * order of calls across them can be compared, and tests clear it to look at a single step. The
 * last test runs the same dispatcher on the worker thread.
 */
#include "app/worker/command_dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/interfaces/no_profile_views.h"
#include "app/pricing/pricing_step_result.h"
#include "app/storage/storage_refusal.h"
#include "app/worker/failure_report.h"
#include "profile/backup/sealed_history_store.h"
// The commands and the profile layer's records must compile side by side.
#include "testing/temp_dir.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/worker_driver.h"

namespace bw {
namespace {

// Stands for the profile folder of the admitted storage. The tests compare against it as a path,
// so it need not exist on disk.
constexpr const char* kAdmitted = "/data/brackenway/profile";

// Builds a dispatcher over fakes and keeps plain pointers to them. make() must have run before the
// pointers are used, and they hold only as long as the dispatcher that took the fakes over.
struct Fakes {
  testing::TempDir profiles{"bw-dispatch"};
  std::shared_ptr<SeamLog> log = std::make_shared<SeamLog>();
  FakeProfileOperations* operations = nullptr;
  FakeStorageGate* storage = nullptr;
  FakeAccountRoles* account = nullptr;

  std::unique_ptr<CommandDispatcher> make() {
    auto ops = std::make_unique<FakeProfileOperations>(log, profiles.path());
    auto gate = std::make_unique<FakeStorageGate>(log);
    auto roles = std::make_shared<FakeAccountRoles>(log);
    // The pointers are taken before the moves below, which leave the local owners empty.
    operations = ops.get();
    storage = gate.get();
    account = roles.get();
    return std::make_unique<CommandDispatcher>(
        DispatcherParts{std::move(ops), std::move(gate), fake_account_roles(std::move(roles))});
  }
};

class WorkerDispatchTest : public ::testing::Test {
 protected:
  // Must stay before dispatcher, whose initialiser calls make() on it.
  Fakes fakes;
  std::unique_ptr<CommandDispatcher> dispatcher = fakes.make();
  ProfileWorker worker = [] {
    ProfileWorker w;
    w.snapshot = empty_worker_snapshot();
    w.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    w.owner_view = std::make_shared<OwnerViewHolder>();
    w.profile_folder = kAdmitted;
    return w;
  }();
  CommandControl control = new_command_control();
  std::atomic<bool> shutdown{false};

  // Takes the command by value, so a test can pass whichever command type it likes and the
  // dispatcher gets an object of its own.
  StorageStatus run(WorkerCommand command) {
    return dispatcher->handle_worker_command(worker, command, control, shutdown);
  }
  // Leaves a profile open and the log empty, so that a test sees just the calls of its own steps.
  // Without a storage record the folder need not be the admitted one, which is why the system's
  // temporary folder will do.
  void open() {
    fakes.storage->record = false;
    ASSERT_TRUE(run(OpenProfile{std::filesystem::temp_directory_path()}));
    ASSERT_TRUE(dispatcher->is_profile_open());
    fakes.log->calls.clear();
  }
};

// With an app-local record, commands are held to the admitted folder, to the state of the storage
// and to intact bindings. The rows set these conditions one against the other to show which
// decides.
TEST_F(WorkerDispatchTest, StorageAdmissionWithAnAppLocalRecord) {
  using S = WorkerProfileStatus;
  struct Case {
    const char* name;
    WorkerCommand command;
    bool created;
    // Whether a copy from an earlier location can be offered. It outranks missing storage: "create
    // with a ready offer" has no storage yet and still answers with the offer, not with a new
    // profile.
    bool offer;
    // Feeds both binding flags of the fake gate, since an import checks a different binding from
    // the other commands.
    bool binding;
    // True also where the command did nothing but set the status and its sentence, as with an
    // offer or an unavailable transfer.
    bool expect_ok;
    // Empty means that the row does not look at the snapshot, as for the commands that return an
    // error.
    std::optional<S> status;  // set by the refusal
    std::string text;
    // For the rows with a changed binding this names the check, which shows that the refusal came
    // after it had run.
    std::string ran;  // an operation that must have run, or empty
  };
  const std::string offer_text = dispatch_texts::kImportOffered;
  const std::string transfer_text = dispatch_texts::kTransferUnavailable;
  // Folder names are compared with their case: "/data/brackenway/Profile" is another folder than
  // the admitted "/data/brackenway/profile", and so is a folder below it.
  const Case cases[] = {
      {"open another folder", OpenProfile{"/data/brackenway/profile/x"}, true, false, true, false, {}, "", ""},
      {"open with a ready offer", OpenProfile{kAdmitted}, true, true, true, true, S::TransferNeeded, offer_text, ""},
      {"open before storage exists", OpenProfile{kAdmitted}, false, false, true, true, S::CreateOrChoose,
       dispatch_texts::kCreateStorage, ""},
      {"open with a changed binding", OpenProfile{kAdmitted}, true, false, false, false, {}, "",
       "check_storage_binding"},
      {"create with a ready offer", CreateProfile{kAdmitted}, false, true, true, true, S::TransferNeeded, offer_text,
       ""},
      {"create once storage exists", CreateProfile{kAdmitted}, true, false, true, false, {}, "", ""},
      {"recover another folder", RecoverInitialization{"/data/brackenway/Profile"}, true, false, true, false, {}, "",
       ""},
      {"migrate", MigrateProfile{kAdmitted, "/nonce.sqlite3", "/backups", true}, true, false, true, true, S::TransferNeeded,
       transfer_text, ""},
      {"select a credential file", SelectCredentialFile{"/data/brackenway/c.json", 1, false}, true, false, true, true,
       S::TransferNeeded, transfer_text, ""},
      {"import without an offer", ImportProfileCopy{true}, true, false, true, false, {}, "", ""},
      {"import with an offer", ImportProfileCopy{true}, true, true, true, true, S::Open, dispatch_texts::kImported,
       "run_copy_import"},
      {"import whose records changed", ImportProfileCopy{true}, true, true, false, false, {}, "",
       "check_import_binding"},
      {"refresh with a changed binding", RefreshProfile{}, true, false, false, false, {}, "", "check_storage_binding"},
  };
  // Each row has its own fakes and worker, so a profile opened by one row, such as the import,
  // cannot change the next.
  for (const Case& c : cases) {
    Fakes f;
    auto d = f.make();
    f.storage->record = true;
    f.storage->created = c.created;
    f.storage->offer_ready = c.offer;
    f.storage->binding_intact = c.binding;
    f.storage->import_binding_intact = c.binding;
    ProfileWorker w;
    w.snapshot = empty_worker_snapshot();
    w.owner_view = std::make_shared<OwnerViewHolder>();
    w.profile_folder = kAdmitted;
    WorkerCommand command = c.command;
    StorageStatus outcome = d->handle_worker_command(w, command, control, shutdown);
    EXPECT_EQ(outcome.ok(), c.expect_ok) << c.name;
    // The refusals in this table share one kind, and none may leave a profile open behind it.
    if (!c.expect_ok) {
      EXPECT_EQ(outcome.error().kind, StorageErrorKind::InvalidRequest) << c.name;
      EXPECT_FALSE(d->is_profile_open()) << c.name;
    }
    if (c.status) {
      EXPECT_EQ(w.snapshot.profile_status, status_byte(*c.status)) << c.name;
      EXPECT_EQ(w.snapshot.status_text, c.text) << c.name;
    }
    if (!c.ran.empty()) {
      EXPECT_TRUE(f.log->saw(c.ran)) << c.name;
    }
  }
}

// A full disk keeps Create on offer, since freeing room is its way on.
TEST_F(WorkerDispatchTest, CreateStorageRefusalShowsItsOwnSentence) {
  const std::pair<StorageRefusal, WorkerProfileStatus> cases[] = {
      {make_storage_refusal(RefusalKind::NotWritable, kNotWritableText), WorkerProfileStatus::NeedsAttention},
      {storage_disk_full("/apps/brackenway"), WorkerProfileStatus::CreateOrChoose},
  };
  for (const auto& [refusal, status] : cases) {
    SCOPED_TRACE(refusal.message);
    fakes.storage->record = true;
    fakes.storage->created = false;
    fakes.storage->create_refusal = refusal;
    // The command itself succeeds even though the storage was refused: the reason goes into the
    // snapshot, in the refusal's own words.
    EXPECT_TRUE(run(CreateProfile{kAdmitted}));
    EXPECT_EQ(worker.snapshot.profile_status, status_byte(status));
    EXPECT_EQ(worker.snapshot.status_text, refusal.message);
    // Storage comes before the profile, so after a refusal the profile operation must not have
    // been reached.
    EXPECT_FALSE(fakes.log->saw("initialize_new_profile"));
  }
}

TEST_F(WorkerDispatchTest, OpeningAMissingFolderWithoutStorageAsksToCreate) {
  // A text from before, so the sentence checked below must have been set by this command.
  worker.snapshot.status_text = "earlier";
  EXPECT_TRUE(run(OpenProfile{"/nonexistent/brackenway/profile"}));
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::CreateOrChoose));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kNoProfileHere);
  EXPECT_FALSE(fakes.log->saw("open_native_profile"));
  // A relative path is an error of the request, not an invitation to create, and it is refused
  // with a returned error.
  EXPECT_EQ(run(OpenProfile{"relative/profile"}).error().kind, StorageErrorKind::InvalidRequest);
}

TEST_F(WorkerDispatchTest, OpenRefreshesOnlyWhenCredentialsLoadAndAlwaysSummarises) {
  fakes.operations->credentials_load = true;
  ASSERT_TRUE(run(OpenProfile{std::filesystem::temp_directory_path()}));
  // The order matters: credentials are loaded from the opened profile, the refresh needs them, and
  // the summary comes last so that it describes the refreshed state.
  EXPECT_EQ(fakes.log->calls, (std::vector<std::string>{"open_native_profile", "load_mrr_credentials",
                                                        "refresh_profile_state 2", "summary"}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kOpened);
  fakes.log->calls.clear();
  // Opening while a profile is open succeeds as a command but only tells the user to close first.
  // The empty log shows that the open profile was not touched.
  EXPECT_TRUE(run(OpenProfile{std::filesystem::temp_directory_path()}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kCloseFirst);
  EXPECT_TRUE(fakes.log->calls.empty());
}

TEST_F(WorkerDispatchTest, TheTickClosesTheProfileOrReportsItsFailure) {
  // Passed to the ticks as the shutdown flag; false means that nobody has asked the worker to
  // stop.
  const std::atomic<bool> running{false};
  // An idle tick changes nothing the window sees.
  open();
  // Cleared after the open, so a true value later could only come from the tick.
  worker.published_state_changed = false;
  const auto before = worker.snapshot.status_text;
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(1));
  EXPECT_TRUE(dispatcher->is_profile_open());
  EXPECT_EQ(worker.snapshot.status_text, before);
  EXPECT_FALSE(worker.published_state_changed);
  EXPECT_EQ(fakes.log->calls, std::vector<std::string>{"tick"});

  // A lost storage binding or unreadable profile: the profile is let go.
  fakes.account->tick.tick_report.close_profile = true;
  // The tick itself returns normally here. It is the report's close_profile that makes the
  // dispatcher let the profile go and mark it as needing attention.
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(2));
  EXPECT_FALSE(dispatcher->is_profile_open());
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::NeedsAttention));
  EXPECT_EQ(worker.snapshot.status_text, kTickCloseStatusText);
  EXPECT_TRUE(worker.published_state_changed);

  // A failed re-check goes through the command-failure path.
  open();
  const StorageError revoked{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Revoked}};
  fakes.account->tick.tick_report.failure = revoked;
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(3));
  // The expected sentence is not spelled out: a copy of the worker is put through the
  // command-failure path with the same error, and both texts must agree.
  ProfileWorker expected = worker;
  dispatcher->report_command_failure(expected, revoked);
  EXPECT_EQ(worker.snapshot.status_text, expected.snapshot.status_text);
  EXPECT_FALSE(worker.snapshot.status_text.empty());

  // A cycle refused on its clock, or on its stored state: the tick's own
  // sentences, never the migration text of a refused command.
  fakes.account->tick.tick_report.failure = clock_refusal();
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(3));
  EXPECT_TRUE(dispatcher->is_profile_open());
  EXPECT_EQ(worker.snapshot.status_text, kTickInvalidStateText);
  fakes.account->tick.tick_report.failure = StorageError{StorageErrorKind::InvalidRequest};
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(3));
  EXPECT_EQ(worker.snapshot.status_text, kTickRefusedStateText);

  // An automatic pricing step: the readiness summary first, then its
  // sentence; a summary that fails is reported instead of the sentence.
  fakes.account->tick.tick_report = {};
  // A step that ran needs its readiness read again, so this flag brings "summary" into the log
  // after "tick".
  fakes.account->tick.tick_report.automatic_step_ran = true;
  fakes.account->tick.tick_report.status_text = "Automatic pricing applied and settled one rig.";
  fakes.log->calls.clear();
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(4));
  EXPECT_EQ(fakes.log->calls, (std::vector<std::string>{"tick", "summary"}));
  EXPECT_EQ(worker.snapshot.status_text, "Automatic pricing applied and settled one rig.");
  fakes.account->tick.tick_report.automatic_step_ran = true;
  fakes.account->tick.tick_report.status_text = "Automatic pricing applied and settled one rig.";
  // The same error as above, so the text that the failure path gave then can serve again as the
  // expected one.
  fakes.account->owner.summary_fail = revoked;
  // Cleared, because the step's sentence from the tick before would otherwise still stand there.
  // The expected text is known not to be empty.
  worker.snapshot.status_text.clear();
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(5));
  EXPECT_EQ(worker.snapshot.status_text, expected.snapshot.status_text);

  // A preparation running between commands says on the status line what it
  // waits for; an automatic step's own sentence comes first.
  fakes.account->owner.summary_fail.reset();
  const std::string waiting =
      "Protecting the previous MiningRigRentals request or shared rate limit. Retry in 36 "
      "seconds; no new provider call was sent.";
  fakes.account->tick.tick_report.preparation_text = waiting;
  // A new waiting text has to raise this flag, since the window learns of the change through it.
  worker.published_state_changed = false;
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(6));
  EXPECT_EQ(worker.snapshot.status_text, waiting);
  EXPECT_TRUE(worker.published_state_changed);
  // Both sentences are supplied for one tick, so the result shows which one wins.
  fakes.account->tick.tick_report.automatic_step_ran = true;
  fakes.account->tick.tick_report.status_text = "Automatic pricing applied and settled one rig.";
  fakes.account->tick.tick_report.preparation_text = waiting;
  dispatcher->run_account_tick(worker, running, std::chrono::seconds(7));
  EXPECT_EQ(worker.snapshot.status_text, "Automatic pricing applied and settled one rig.");
}

TEST_F(WorkerDispatchTest, AFailedOperationInstallsNothing) {
  fakes.operations->fail = StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Corrupt}};
  StorageStatus outcome = run(RecoverCredentialSelection{kAdmitted});
  ASSERT_FALSE(outcome);
  // The operation's error comes back unchanged. No profile is open and no summary was asked for,
  // so nothing of the failed attempt is left.
  EXPECT_EQ(outcome.error(), *fakes.operations->fail);
  EXPECT_FALSE(dispatcher->is_profile_open());
  EXPECT_FALSE(fakes.log->saw("summary"));
}

TEST_F(WorkerDispatchTest, CreateMakesAtMostOneMissingParent) {
  testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  // Only "made" is missing above the profile, so it is created on the way.
  ASSERT_TRUE(run(CreateProfile{root / "made" / "profile"}));
  EXPECT_TRUE(std::filesystem::is_directory(root / "made"));
  // The operation gets the last component by itself; the parent has been dealt with by then.
  EXPECT_EQ(fakes.operations->last_name, "profile");
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kCreated);

  // Closed first, so that the refusal below is about folders and not about an open profile.
  ASSERT_TRUE(run(CloseProfile{}));
  // Two parents are missing here. The command must fail before it makes the first of them, so
  // "one" may not exist afterwards.
  StorageStatus deeper = run(CreateProfile{root / "one" / "two" / "profile"});
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(deeper.error().platform, PlatformError::NotFound);
  EXPECT_FALSE(std::filesystem::exists(root / "one"));
}

// What the storage's creation changed of a data folder it took over is
// said with the profile it was made for, and only once.
TEST_F(WorkerDispatchTest, ACreationThatClosedTheDataFolderSaysSoOnce) {
  testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  fakes.storage->layout.emplace();
  // The notice comes from the real helper, while the expected sentence below is written out in
  // full. With mode 0750 the group can read and enter the folder, which is what the text calls
  // open to other users.
  fakes.storage->layout->creation_notice = data_folder_closed_text(root.string() + "/data", 0750);
  ASSERT_TRUE(run(CreateProfile{root / "profile"}));
  EXPECT_EQ(worker.snapshot.status_text,
            std::string(dispatch_texts::kCreated) + " The data folder " + root.string() +
                "/data was open to other users (mode 0750); it was made yours alone (mode 0700) before anything "
                "was kept in it.");
  ASSERT_TRUE(run(CloseProfile{}));
  // The second profile is made over the same layout. Its text is the plain one, so the notice was
  // used up by the first.
  ASSERT_TRUE(run(CreateProfile{root / "other"}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kCreated);
}

TEST_F(WorkerDispatchTest, ImportWhileOpenStillSummarises) {
  open();
  fakes.storage->record = true;
  fakes.storage->offer_ready = true;
  EXPECT_TRUE(run(ImportProfileCopy{true}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kAlreadyOpen);
  // The record is checked even though a profile is open, but run_copy_import is absent: the offer
  // was ready and still no copy was made.
  EXPECT_EQ(fakes.log->calls, (std::vector<std::string>{"check_import_binding", "summary"}));
}

TEST_F(WorkerDispatchTest, CloseReturnsToTheEmptySnapshot) {
  // Closing with nothing open is accepted.
  EXPECT_TRUE(run(CloseProfile{}));
  open();
  // A running feed is what puts "drop_public_feed" at the head of the calls below, before the
  // account state is reset.
  fakes.account->feed.feed_running = true;
  worker.snapshot.market_display_currency = 3;
  EXPECT_TRUE(run(CloseProfile{}));
  EXPECT_FALSE(dispatcher->is_profile_open());
  EXPECT_EQ(fakes.log->calls, (std::vector<std::string>{"drop_public_feed", "reset_account_state",
                                                        "clear_owner_refresh_schedule"}));
  EXPECT_EQ(worker.snapshot.status_text, empty_worker_snapshot().status_text);
  EXPECT_EQ(worker.snapshot.profile_status, 0);
  EXPECT_EQ(worker.owner_view->copy().revision, 1u);
}

TEST_F(WorkerDispatchTest, CommandsThatNeedAProfileFailWithMissing) {
  // Nothing is open in this test, so the commands must fail for that reason alone. Their values
  // are kept plausible for it: the connection count of 2, for example, lies within 1 to 8.
  const WorkerCommand commands[] = {LoadHistory{0},
                                    SetAutomaticUpdates{1, true},
                                    SetDisplayCurrency{1, DisplayCurrencyChoice::EUR},
                                    SetPublicConnections{1, std::uint8_t{2}},
                                    RefreshProfile{},
                                    ReviewRentalExtension{"1", "1", "0", 1},
                                    CancelRentalExtensionReview{"r", 1},
                                    PricingControl{ReviewPrice{1}},
                                    Account{account_command::CancelPreparation{1}},
                                    SaveCredentials{SecretText("k"), SecretText("s"), 1}};
  // The number printed on a failure is the command's place in the variant, not in this array.
  for (const WorkerCommand& c : commands) {
    StorageStatus outcome = run(c);
    ASSERT_FALSE(outcome) << c.index();
    EXPECT_EQ(outcome.error().profile.kind, ProfileErrorKind::Missing) << c.index();
  }
}

TEST_F(WorkerDispatchTest, MarketDisplayCurrencyNeedsNoProfile) {
  fakes.account->feed.feed_running = true;
  // Runs without open(): the market display belongs to the worker and not to a profile, and a
  // running feed is told of the new currency at once.
  EXPECT_TRUE(run(SetMarketDisplayCurrency{2}));
  EXPECT_EQ(worker.snapshot.market_display_currency, 2);
  EXPECT_EQ(worker.snapshot.status_text, "Public market display changed to DOGE. Pricing currencies were not changed.");
  EXPECT_TRUE(fakes.log->saw("set_public_feed_currency"));
}

TEST_F(WorkerDispatchTest, SettingsTexts) {
  open();
  EXPECT_TRUE(run(SetDisplayCurrency{1, DisplayCurrencyChoice::GBP}));
  EXPECT_EQ(worker.snapshot.status_text, "Display estimates saved in GBP. Pricing bounds remain labeled in USD/day.");
  EXPECT_EQ(worker.snapshot.display_currency, DisplayCurrencyChoice::GBP);
  // A value outside the choices is refused before anything is saved.
  auto refused = run(SetDisplayCurrency{1, static_cast<DisplayCurrencyChoice>(3)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::InvalidRequest);
  EXPECT_EQ(worker.snapshot.display_currency, DisplayCurrencyChoice::GBP);
  EXPECT_TRUE(run(SetAutomaticUpdates{1, true}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kUpdatesSaved);
}

// The removal names its segments and freed space; a refusal before
// anything was recorded says nothing was removed and keeps the profile
// open; any other failure goes the common failure road.
TEST_F(WorkerDispatchTest, RemoveOldPriceHistory) {
  {
    // Without an open profile the removal fails like the other profile commands.
    StorageStatus outcome = run(RemoveOldPriceHistory{1, 2});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().profile.kind, ProfileErrorKind::Missing);
  }
  open();
  // What the fake will answer: segments removed, bytes freed, and whether some files are still
  // waiting to be deleted. Sizes are told in decimal units, so 16,600,000 bytes read as 16.6 MB.
  fakes.operations->removal = {2, 16'600'000, false};
  EXPECT_TRUE(run(RemoveOldPriceHistory{7, 2}));
  // The command's first number arrives as the generation the user saw, and its second as the last
  // segment to remove.
  EXPECT_EQ(fakes.operations->removal_generation, 7u);
  EXPECT_EQ(fakes.operations->removal_through, 2u);
  EXPECT_FALSE(fakes.operations->removal_backups) << "no admitted storage, no backups folder";
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 2 old sealed price history segments and freed 16.6 MB. History now starts at the oldest kept "
            "segment.");
  EXPECT_TRUE(fakes.log->saw("summary")) << "the space line is read again";

  // The sealed-history store beside the admitted storage's backups loses
  // its copies too, and the sentence says so.
  testing::TempDir app{"bw-dispatch-removal"};
  // The layout holds a bound directory and not just a path, so a real folder is needed here.
  auto application = bind_directory_path(app.path());
  ASSERT_TRUE(application);
  fakes.storage->layout.emplace();
  fakes.storage->layout->application_folder = std::move(*application);
  fakes.storage->layout->backups_folder = app.path() + "/data/backups";
  // The three further values speak of the copies beside the backups: how many were removed, how
  // many bytes that freed, and whether copies are left.
  fakes.operations->removal = {2, 16'600'000, false, 2, 16'600'000, false};
  EXPECT_TRUE(run(RemoveOldPriceHistory{7, 2}));
  EXPECT_EQ(fakes.operations->removal_backups, app.path() + "/data/backups");
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 2 old sealed price history segments and freed 16.6 MB. History now starts at the oldest kept "
            "segment. Their 2 copies in the sealed-history folder beside the backups were removed too, freeing "
            "16.6 MB there.");
  // A count of one changes the wording to "segment" and "copy ... was", and 950 bytes are told in
  // bytes instead of MB.
  fakes.operations->removal = {1, 950, false, 1, 950, false};
  EXPECT_TRUE(run(RemoveOldPriceHistory{7, 2}));
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 1 old sealed price history segment and freed 950 bytes. History now starts at the oldest kept "
            "segment. Their 1 copy in the sealed-history folder beside the backups was removed too, freeing 950 "
            "bytes there.");
  // No copy was removed and copies are left, with no reason given. The sentence then leaves them
  // to the next backup.
  fakes.operations->removal = {1, 950, false, 0, 0, true};
  EXPECT_TRUE(run(RemoveOldPriceHistory{7, 2}));
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 1 old sealed price history segment and freed 950 bytes. History now starts at the oldest kept "
            "segment. Their copies in the sealed-history folder beside the backups could not be removed now; the "
            "next backup removes them.");
  // A store no backup reaches either until the owner mends it says so,
  // naming it.
  const std::string store = app.path() + "/data/backups/sealed-history-0123456789abcdef";
  // With a reason and the store's path the promise changes: a backup would not get past a linked
  // folder either, so the user is told what to put right first, and where.
  fakes.operations->removal = {1, 950, false, 0, 0, true, archive_refusal::kLinkedSealedHistoryFolder, store};
  EXPECT_TRUE(run(RemoveOldPriceHistory{7, 2}));
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 1 old sealed price history segment and freed 950 bytes. History now starts at the oldest kept "
            "segment. Their copies in the sealed-history folder " +
                store +
                " were not removed: that folder is a link to another place, and neither a backup nor this removal "
                "follows it. Put the folder itself back in place of the link, and the next backup removes them.");
  fakes.operations->removal = {1, 950, false, 0, 0, true, archive_refusal::kSharedSealedHistoryFolder, store};
  EXPECT_TRUE(run(RemoveOldPriceHistory{7, 2}));
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 1 old sealed price history segment and freed 950 bytes. History now starts at the oldest kept "
            "segment. Their copies in the sealed-history folder " +
                store +
                " were not removed: it is not yours alone (another owner, or open to other users). Make it yours "
                "with access for you only, and the next backup removes them.");

  // Now the profile's own files are left over, which the next open deletes. Nothing is said of
  // copies, although the backups folder is still set, because the result reports none.
  fakes.operations->removal = {1, 950, true};
  EXPECT_TRUE(run(RemoveOldPriceHistory{8, 3}));
  EXPECT_EQ(worker.snapshot.status_text,
            "Removed 1 old sealed price history segment and freed 950 bytes. History now starts at the oldest kept "
            "segment. Some of their files could not be deleted now; they are deleted the next time the profile is "
            "opened.");

  // A conflict means that nothing was recorded, so the command succeeds, says that the history was
  // kept and leaves the profile open.
  fakes.operations->removal_fail = StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Conflict}};
  EXPECT_TRUE(run(RemoveOldPriceHistory{9, 4}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kPriceHistoryKept);
  EXPECT_TRUE(dispatcher->is_profile_open());

  // The same command with another kind of failure returns the error to the caller instead of
  // turning it into a sentence.
  fakes.operations->removal_fail = StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Io}};
  StorageStatus failed = run(RemoveOldPriceHistory{9, 4});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().profile.kind, ProfileErrorKind::Io);
}

// A missing or damaged sealed history file restored or set aside: the
// operation's sentence is the status; a refusal before anything was
// recorded keeps the profile open; any other failure goes the common road.
TEST_F(WorkerDispatchTest, ResolveSealedHistoryFile) {
  open();
  fakes.operations->resolution = {true, "Sealed price history file journal-archive-000002.sqlite3 was restored."};
  // The folder says where a good copy of the segment's file is to be taken from, and it must reach
  // the operation unchanged.
  EXPECT_TRUE(run(ResolveSealedHistoryFile{7, 2, std::filesystem::path("/backups/b1")}));
  EXPECT_EQ(fakes.operations->resolution_segment, 2u);
  EXPECT_EQ(fakes.operations->resolution_folder, std::optional<std::filesystem::path>("/backups/b1"));
  EXPECT_EQ(worker.snapshot.status_text, "Sealed price history file journal-archive-000002.sqlite3 was restored.");
  EXPECT_TRUE(fakes.log->saw("summary"));

  // Leaving out the folder chooses the other way: the file is set aside instead of restored. The
  // folder of the run before must not linger.
  EXPECT_TRUE(run(ResolveSealedHistoryFile{8, 3, std::nullopt}));
  EXPECT_EQ(fakes.operations->resolution_folder, std::nullopt) << "no folder: set aside";

  // As with the removal above, a conflict becomes a status sentence and the profile stays open,
  // while the Io failure below is returned.
  fakes.operations->resolution_fail = StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Conflict}};
  EXPECT_TRUE(run(ResolveSealedHistoryFile{9, 3, std::nullopt}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kSealedHistoryKept);
  EXPECT_TRUE(dispatcher->is_profile_open());

  fakes.operations->resolution_fail = StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Io}};
  StorageStatus failed = run(ResolveSealedHistoryFile{9, 3, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().profile.kind, ProfileErrorKind::Io);
}

TEST_F(WorkerDispatchTest, PublicConnections) {
  open();
  // A count outside 1 to 8 saves nothing.
  for (std::uint8_t bad : {std::uint8_t{0}, std::uint8_t{9}}) {
    // The values are the neighbours of the allowed range, 0 below 1 and 9 above 8. They are turned
    // down before the save, as the log confirms.
    StorageStatus outcome = run(SetPublicConnections{1, bad});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().profile.kind, ProfileErrorKind::Binding);
  }
  EXPECT_FALSE(fakes.log->saw("save_public_connections"));
  // A running feed that refuses fails the command after the save.
  fakes.account->feed.feed_running = true;
  // The count 4 is valid and is saved, and only then does the feed turn it down. The command
  // fails, yet the save has already happened.
  fakes.account->feed.feed_accepts = false;
  StorageStatus refused = run(SetPublicConnections{1, std::uint8_t{4}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);
  EXPECT_TRUE(fakes.log->saw("save_public_connections"));
  fakes.account->feed.feed_accepts = true;
  // No count at all is also a valid choice and is saved like a number.
  EXPECT_TRUE(run(SetPublicConnections{1, std::nullopt}));
  EXPECT_EQ(worker.snapshot.status_text, dispatch_texts::kConnectionsSaved);
}

TEST_F(WorkerDispatchTest, CredentialCommands) {
  open();
  // While an earlier confirmation is uncertain, the save ends at keeping it: the log shows no
  // other credential call before the summary.
  fakes.account->credentials.retains_confirmation = true;
  EXPECT_TRUE(run(SaveCredentials{SecretText("key"), SecretText("secret"), 1}));
  EXPECT_EQ(fakes.log->calls, (std::vector<std::string>{"retain_uncertain_confirmation", "summary"}));

  fakes.account->credentials.retains_confirmation = false;
  // A rejection by the provider is an ordinary outcome of the command. It returns success, and the
  // sentence says that the older credentials stay.
  fakes.account->credentials.credential_outcome = CredentialRole::CredentialOutcome::Rejected;
  EXPECT_TRUE(run(SaveCredentials{SecretText("key"), SecretText("secret"), 1}));
  EXPECT_EQ(worker.snapshot.status_text,
            "MiningRigRentals rejected these credentials. Existing saved credentials were retained.");

  fakes.account->credentials.credential_outcome = CredentialRole::CredentialOutcome::Saved;
  EXPECT_TRUE(run(SaveCredentials{SecretText("key"), SecretText("secret"), 1}));
  // The status joins two parts: the fixed sentence for the save and what the owner refresh after
  // it reported.
  EXPECT_EQ(worker.snapshot.status_text,
            std::string(dispatch_texts::kCredentialsSaved) + fakes.account->credentials.owner_text_after_save);
  // This is accepted because open() turned the storage record off. With a record the same command
  // answers that a transfer is needed, as in the table near the top.
  EXPECT_TRUE(run(SelectCredentialFile{"/data/brackenway/c.json", 1, false}));
  EXPECT_EQ(worker.snapshot.status_text,
            std::string(dispatch_texts::kCredentialFileSelected) + fakes.account->credentials.owner_text_after_save);
}

TEST_F(WorkerDispatchTest, CancelPreparationStopsAutomaticPricingOnlyForTheCurrentPreparation) {
  open();
  fakes.account->preparation.current_preparation = 5;
  fakes.account->preparation.preparation_is_active = true;
  fakes.account->pricing.pricing_enabled = true;
  // Asks to cancel preparation 4 while 5 is current. Such a late request is accepted without an
  // error but must not switch automatic pricing off.
  EXPECT_TRUE(run(Account{account_command::CancelPreparation{4}}));
  EXPECT_FALSE(fakes.log->saw("stop_automation"));
  fakes.log->calls.clear();
  EXPECT_TRUE(run(Account{account_command::CancelPreparation{5}}));
  // Automatic pricing is stopped before the preparation is cancelled, so it is already off when
  // the preparation goes. The pending review is dropped after that, and the summary then reads the
  // final state.
  EXPECT_EQ(fakes.log->calls,
            (std::vector<std::string>{"automatic_pricing_enabled", "stop_automation",
                                      "cancel_pricing_preparation 5", "drop_pending_review", "summary"}));
}

TEST_F(WorkerDispatchTest, StopAutomaticPricingCancelsARenewalPreparation) {
  open();
  fakes.account->preparation.renewal = true;
  fakes.account->preparation.current_preparation = 9;
  EXPECT_TRUE(run(PricingControl{StopAutomaticPricing{1, 3}}));
  // The 9 is not part of the command: the dispatcher takes it from the renewal that is current.
  EXPECT_TRUE(fakes.log->saw("cancel_pricing_preparation 9"));
  EXPECT_EQ(worker.snapshot.status_text, "Automatic pricing stopped. Auto remains off.");
}

TEST_F(WorkerDispatchTest, AFailureThatLeavesTheProfileUnreadableClosesIt) {
  open();
  // This is the error that closes the profile. The failure being reported is merely Changed; the
  // summary read after it finds the profile corrupt.
  fakes.account->owner.summary_fail = StorageError{StorageErrorKind::Profile, {ProfileErrorKind::Corrupt}};
  dispatcher->report_command_failure(worker, StorageError{StorageErrorKind::Changed});
  EXPECT_FALSE(dispatcher->is_profile_open());
  EXPECT_EQ(worker.snapshot.profile_status, status_byte(WorkerProfileStatus::NeedsAttention));
  EXPECT_TRUE(fakes.log->saw("reset_account_state"));
}

// The window's path through a profile's life, with the real dispatcher on
// the worker thread.
TEST(WorkerDispatchDriven, CreateSaveRefreshCloseOpen) {
  testing::TempDir dir;
  const std::filesystem::path folder = std::filesystem::path(dir.path()) / "profile";
  Fakes fakes;
  // The driver takes the dispatcher over and runs it on its own thread, so from here on the test
  // looks only at the snapshots the driver publishes.
  WorkerDriver driver(folder.string(), fakes.make());
  struct Step {
    WorkerCommand command;
    std::uint8_t status;
    std::string text;
  };
  // The steps build on one another. The refresh expects the sentence of the save before it, since
  // the owner text is the same, and closing brings back status 0 with the empty snapshot's text.
  const Step steps[] = {
      {CreateProfile{folder}, 2, dispatch_texts::kCreated},
      {SaveCredentials{SecretText("k"), SecretText("s"), 1}, 2,
       std::string(dispatch_texts::kCredentialsSaved) + "Loaded 2 owned rigs."},
      {RefreshProfile{}, 2, std::string(dispatch_texts::kCredentialsSaved) + "Loaded 2 owned rigs."},
      {CloseProfile{}, 0, "Choose your saved profile or explicitly create a new one."},
      {OpenProfile{folder}, 2, dispatch_texts::kOpened},
  };
  std::filesystem::create_directory(folder);  // the fake creates nothing; Open needs the folder
  for (const Step& s : steps) {
    // An ASSERT, because the later steps make no sense once one of them has failed.
    ASSERT_TRUE(driver.run(s.command)) << s.command.index();
    EXPECT_EQ(driver.handle().snapshot().profile_status, s.status) << s.command.index();
    EXPECT_EQ(driver.handle().snapshot().status_text, s.text) << s.command.index();
  }
  EXPECT_TRUE(driver.close());
}

}  // namespace
}  // namespace bw
