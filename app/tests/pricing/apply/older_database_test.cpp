// A customer.sqlite3 copied aside and put back after a later Apply: the
// nonce store still records the listing updates sent since, so the open
// names the older file, since when, and how many price changes its history
// lacks; pricing waits for the owner's word, which a signed record keeps.
// What others left in the shared nonce store, and an ordinary restart,
// never make a database older.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/interfaces/no_profile_views.h"
#include "app/presentation/profile_history_source.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/handle_profile.h"
#include "platform/time/local_time_texts.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/older_database_check.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"
#include "testing/fault_point_child.h"
#include "testing/temp_dir.h"
#include "testing/worker_driver/fake_worker_seams.h"

namespace bw::apply_test {
namespace {

// Another profile made in the same data folder: its own installation, so
// its own journal, on the same nonce store and key.
const std::string kOtherJournal(64, 'c');

// The profile error a refused storage result names; none for a success.
std::optional<ProfileErrorKind> kind_of(const StorageResult<ProfileState>& result) {
  if (result.ok()) return std::nullopt;
  return result.error().profile.kind;
}

class OlderDatabase : public ApplyRoad {
 public:  // the steps the table of cases below takes
  // One Apply of rig 42 to the end, its readback paced on the test clocks.
  void apply_once() {
    wait_out_pacing();
    auto permitted = permit();
    ASSERT_TRUE(permitted.ok()) << why(permitted);
    auto done = dispatch(*permitted);
    // A nonce store opened anew paces its first send: the Apply sent
    // nothing, its execution is closed after the wait and the owner applies
    // again.
    if (!done.ok() && done.error().store && done.error().store->profile.kind == ProfileErrorKind::ProviderWait) {
      advance(done.error().store->profile.seconds + 1);
      auto closed = reconcile_open_execution_once(handle(), *session_, *access_, backoff_, 1000);
      ASSERT_TRUE(closed.ok());
      permitted = permit();
      ASSERT_TRUE(permitted.ok()) << why(permitted);
      done = dispatch(*permitted);
    }
    ASSERT_TRUE(done.ok()) << why(done);
    ASSERT_EQ(done->state, ExecutionState::TerminalSettled);
    advance(600);
    // The key's next pacing pass records that the Apply's active deadline
    // has passed, so a store opened anew (the next start, or a child
    // killed mid-Apply, whose clocks are copies the services never see)
    // has nothing of it to wait out.
    if (auto& store = handle().nonce_stores().selected_key) {
      auto gate = check_keyed_send_gate(*store);
      ASSERT_TRUE(gate.ok()) << profile_error_name(gate.error().kind);
    }
  }

  // The profile closed, as with the app closed, then opened again.
  void reopen() {
    handle_.reset();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto handle = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
  }

  // The owner copies customer.sqlite3 aside with the app closed, and puts
  // it back later over the one written since.
  void copy_aside() {
    handle_.reset();
    std::filesystem::copy_file(db_path(), copy_path());
    reopen();
  }
  void put_back() {
    handle_.reset();
    std::filesystem::copy_file(copy_path(), db_path(), std::filesystem::copy_options::overwrite_existing);
    reopen();
  }
  std::string copy_path() const { return dir_.path() + "/customer.sqlite3.copy"; }

  // A listing update another profile of the data folder sent with the
  // same key, after everything this one sent.
  void send_from_another_profile() {
    advance(600);
    auto store = open_nonce_store_for_key(nonce_path(), kApiKey, services());
    ASSERT_TRUE(store.ok());
    const std::string id = std::to_string(++other_sends_);
    auto send = [&] {
      return reserve_listing_update_send(*store, "pricing-other-" + id, {"claim-other-" + id, kOtherJournal},
                                         std::string(64, 'b'));
    };
    auto sent = send();
    // A store opened anew paces its first send, as the profile's does.
    if (!sent.ok() && sent.error().kind == ProfileErrorKind::ProviderWait) {
      advance(sent.error().seconds + 1);
      sent = send();
    }
    ASSERT_TRUE(sent.ok()) << profile_error_name(sent.error().kind);
    sent->release();
  }

  // The nonce store as an earlier tree left it: its sends name no journal.
  void forget_sending_journals() {
    nonce_test::RawDb(nonce_path()).exec("DROP TABLE bw_provider_listing_journals");
  }

  std::optional<OlderDatabaseFinding> compared() {
    auto found = compare_database_with_nonce_store(handle());
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::nullopt;
  }

  // The newest listing update the nonce store records, and the time History
  // names for a send of that nonce (its clock candidate, in local time).
  std::int64_t newest_nonce() {
    return nonce_test::RawDb(nonce_path()).integer("SELECT max(nonce) FROM bw_provider_listing_dispatches");
  }
  static std::string sent_at(std::int64_t nonce) {
    return format_local_datetime(static_cast<std::uint64_t>(nonce) / 10000);
  }

  std::uint64_t newest_recorded_at() {
    auto state = handle().read_profile_state();
    EXPECT_TRUE(state.ok());
    std::uint64_t newest = 0;
    if (state.ok()) {
      for (const auto& execution : state->executions()) newest = std::max(newest, execution.latest.recorded_at);
    }
    return newest;
  }

  RecoveryBackoff backoff_;
  int other_sends_ = 0;
};

// The ways a database meets the nonce store again: what it must hold for
// the owner's word (the count), and what must open as it is (none).
struct OlderCase {
  const char* name;
  std::function<void(OlderDatabase&)> steps;  // ends with the profile reopened
  std::optional<std::uint64_t> missing;
};

class OlderDatabaseCases : public OlderDatabase, public ::testing::WithParamInterface<OlderCase> {};

TEST_P(OlderDatabaseCases, HoldOnlyWhatThisJournalSentSinceTheDatabaseWasWritten) {
  GetParam().steps(*this);
  ASSERT_FALSE(HasFatalFailure());
  const auto older = compared();
  ASSERT_EQ(older.has_value(), GetParam().missing.has_value());
  if (older) {
    EXPECT_EQ(older->missing_changes, *GetParam().missing);
  }
  // Only a database older than a send says its own lease records may end
  // before the lease that send went out under.
  auto lacked = newest_send_the_database_lacks(handle());
  ASSERT_TRUE(lacked.ok());
  EXPECT_EQ(lacked->has_value(), GetParam().missing.has_value());
}

const OlderCase kOlderCases[] = {
    {"NormalRestart",
     [](OlderDatabase& t) {
       t.apply_once();
       t.reopen();
       t.apply_once();
       t.reopen();
     },
     std::nullopt},
    // An owner applies again and again: every Apply the database records
    // itself, so it is never older.
    {"ManyAppliesAndRestarts",
     [](OlderDatabase& t) {
       for (int i = 0; i < 3; ++i) {
         t.apply_once();
         t.apply_once();
         t.reopen();
       }
     },
     std::nullopt},
    {"CopyPutBackAfterALaterApply",
     [](OlderDatabase& t) {
       t.apply_once();
       t.copy_aside();
       t.apply_once();
       t.apply_once();
       t.put_back();
     },
     2},
    // The nonce store is the data folder's: a second profile made there
    // applies on the same key, and the first opens as it is.
    {"AnotherProfilesSendsOnTheSameStore",
     [](OlderDatabase& t) {
       t.apply_once();
       t.send_from_another_profile();
       t.send_from_another_profile();
       t.reopen();
     },
     std::nullopt},
    {"CopyPutBackBesideAnotherProfilesSends",
     [](OlderDatabase& t) {
       t.apply_once();
       t.copy_aside();
       t.apply_once();
       t.send_from_another_profile();
       t.put_back();
     },
     1},
    // An earlier tree recorded no sending journal: such a send may be this
    // profile's, so the database is held for the owner's word.
    {"CopyPutBackAfterSendsAnEarlierTreeRecorded",
     [](OlderDatabase& t) {
       t.apply_once();
       t.copy_aside();
       t.apply_once();
       t.forget_sending_journals();
       t.put_back();
     },
     1},
};

INSTANTIATE_TEST_SUITE_P(Cases, OlderDatabaseCases, ::testing::ValuesIn(kOlderCases),
                         [](const ::testing::TestParamInfo<OlderCase>& c) { return std::string(c.param.name); });

TEST_F(OlderDatabase, AnAcceptedCopyIsSignedInTheDatabaseAndNotHeldAgain) {
  // Before the first Apply nothing outside the file knows of any write.
  EXPECT_EQ(compared(), std::nullopt);
  apply_once();
  copy_aside();
  const std::uint64_t copied_through = newest_recorded_at();
  apply_once();
  const std::int64_t lost = newest_nonce();
  put_back();
  const auto older = compared();
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->missing_changes, 1u);
  EXPECT_EQ(older->recorded_through, copied_through);
  const std::string sentence = older_database_sentence(*older);
  EXPECT_EQ(sentence,
            "customer.sqlite3 is older than this installation's provider-nonce.sqlite3: its price history ends on " +
                format_local_datetime(copied_through) +
                ", but the nonce store records 1 later price change sent to MiningRigRentals, missing from its "
                "history. The profile is open with pricing held, and no price was changed. Put back the "
                "customer.sqlite3 this installation wrote last, or use this database in Settings, under Your saved "
                "profile.");
  EXPECT_EQ(older_database_accept_text(1), "Use this database; 1 sent change stays out of History");
  EXPECT_EQ(older_database_accept_text(3), "Use this database; 3 sent changes stay out of History");

  // Only what the owner was shown, at the generation shown, is accepted.
  const std::uint64_t shown = generation();
  EXPECT_EQ(kind_of(accept_older_database(handle(), shown, 2)), ProfileErrorKind::Conflict);
  EXPECT_EQ(kind_of(accept_older_database(handle(), shown + 1, 1)), ProfileErrorKind::Conflict);
  auto accepted = accept_older_database(handle(), shown, 1);
  ASSERT_TRUE(accepted.ok()) << static_cast<int>(accepted.error().kind);
  EXPECT_EQ(accepted->snapshot.generation, shown + 1);
  EXPECT_EQ(compared(), std::nullopt);
  EXPECT_EQ(kind_of(accept_older_database(handle(), shown + 1, 1)), ProfileErrorKind::Conflict);

  // The record is the database's own, signed: the next open is not held,
  // nor after the next Apply, and History says what it lacks.
  reopen();
  EXPECT_EQ(compared(), std::nullopt);
  const std::string note = "1 price change sent to MiningRigRentals at " + sent_at(lost) +
                           " is not in this history: you chose to go on with an older customer.sqlite3.";
  EXPECT_EQ(older_database_history_notes(handle()), std::vector<std::string>{note});
  EXPECT_EQ(ProfileHistorySource(handle()).sealed_history_notice(), note);
  auto records = read_older_database_acceptances(handle().store().connection(),
                                                 load_installation_verifier(handle().admission().binding).value());
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].key_hash, key_hash());
  EXPECT_EQ((*records)[0].missing_changes, 1u);
  EXPECT_EQ((*records)[0].recorded_through, copied_through);
  apply_once();
  reopen();
  EXPECT_EQ(compared(), std::nullopt);

  // A record changed by hand is no record of this installation: the open
  // refuses it rather than trusting it.
  handle_.reset();
  {
    nonce_test::RawDb db(db_path());
    db.exec("UPDATE bw_journal_older_database_acceptances SET accepted_through=accepted_through+1");
  }
  auto opened = open();
  ASSERT_TRUE(opened.ok());
  auto tampered = ProfileHandle::open_store(std::move(*opened), admission(), {});
  ASSERT_TRUE(tampered.ok());
  handle_.emplace(std::move(*tampered));
  auto refused = compare_database_with_nonce_store(handle());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Corrupt);
}

// The owner's acceptance names what it gave up, not the file it is in: copied
// (ATTACH, INSERT ... SELECT) into a file still older than the one it was
// made for, it is not that file's, and that file is held for all it lacks.
// The owner's own acceptance there then continues the chain, and History
// counts what this file really lacks.
TEST_F(OlderDatabase, AnAcceptanceCopiedIntoAStillOlderFileIsNotThatFiles) {
  apply_once();
  handle_.reset();
  const std::string oldest = dir_.path() + "/customer.sqlite3.oldest";
  std::filesystem::copy_file(db_path(), oldest);
  reopen();
  const std::uint64_t oldest_through = newest_recorded_at();
  apply_once();
  const std::int64_t first_lost = newest_nonce();
  copy_aside();
  apply_once();
  const std::int64_t last_lost = newest_nonce();
  put_back();
  ASSERT_EQ(compared().value_or(OlderDatabaseFinding{}).missing_changes, 1u);
  ASSERT_TRUE(accept_older_database(handle(), generation(), 1).ok());
  EXPECT_EQ(compared(), std::nullopt);

  // The accepted record copied into the oldest file, which is put back.
  handle_.reset();
  {
    nonce_test::RawDb db(oldest);
    db.exec("ATTACH DATABASE '" + db_path() + "' AS accepted");
    db.exec(nonce_test::RawDb(db_path()).text(
        "SELECT sql FROM sqlite_master WHERE name='bw_journal_older_database_acceptances'"));
    db.exec("INSERT INTO bw_journal_older_database_acceptances "
            "SELECT * FROM accepted.bw_journal_older_database_acceptances");
    db.exec("DETACH DATABASE accepted");
  }
  std::filesystem::copy_file(oldest, db_path(), std::filesystem::copy_options::overwrite_existing);
  reopen();
  const auto older = compared();
  ASSERT_TRUE(older.has_value()) << "the copied acceptance opened the oldest file without a hold";
  EXPECT_EQ(older->missing_changes, 2u);
  EXPECT_EQ(older->recorded_through, oldest_through);
  EXPECT_EQ(older_database_history_notes(handle()), std::vector<std::string>{});

  // While the nonce store cannot be read nothing tells the copied record
  // from one of this file's: History gives it as not checked, twice over.
  handle_.reset();
  const std::string away = nonce_path() + ".away";
  std::filesystem::rename(nonce_path(), away);
  const std::vector<std::string> unchecked{
      "This history may lack price changes sent to MiningRigRentals: customer.sqlite3 records that an older copy "
      "was put in use, but that record is not checked while provider-nonce.sqlite3 cannot be read."};
  for (int open = 0; open < 2; ++open) {
    reopen();
    EXPECT_EQ(older_database_history_notes(handle()), unchecked);
    EXPECT_EQ(ProfileHistorySource(handle()).sealed_history_notice(), unchecked.front());
  }
  handle_.reset();
  std::filesystem::rename(away, nonce_path());
  reopen();

  // The owner's word here is recorded after the copied record, and holds.
  auto accepted = accept_older_database(handle(), generation(), 2);
  ASSERT_TRUE(accepted.ok()) << static_cast<int>(accepted.error().kind);
  EXPECT_EQ(compared(), std::nullopt);
  reopen();
  EXPECT_EQ(compared(), std::nullopt);
  const std::vector<std::string> notes{"2 price changes sent to MiningRigRentals between " + sent_at(first_lost) +
                                       " and " + sent_at(last_lost) +
                                       " are not in this history: you chose to go on with an older customer.sqlite3."};
  EXPECT_EQ(older_database_history_notes(handle()), notes);
}

// Acceptances made in their own file stay that file's, one after another:
// accepted once, then held again for a send an earlier tree recorded
// without its journal (which may be this profile's) and accepted again, the
// file opens without a hold and History names both.
TEST_F(OlderDatabase, EveryAcceptanceMadeInItsOwnFileStaysItsOwn) {
  apply_once();
  copy_aside();
  apply_once();
  const std::int64_t lost = newest_nonce();
  put_back();
  ASSERT_EQ(compared().value_or(OlderDatabaseFinding{}).missing_changes, 1u);
  ASSERT_TRUE(accept_older_database(handle(), generation(), 1).ok());
  send_from_another_profile();
  const std::int64_t unnamed = newest_nonce();
  reopen();
  EXPECT_EQ(compared(), std::nullopt);
  forget_sending_journals();
  reopen();
  ASSERT_EQ(compared().value_or(OlderDatabaseFinding{}).missing_changes, 1u);
  ASSERT_TRUE(accept_older_database(handle(), generation(), 1).ok());
  reopen();
  EXPECT_EQ(compared(), std::nullopt);
  const auto note = [](std::int64_t nonce) {
    return "1 price change sent to MiningRigRentals at " + sent_at(nonce) +
           " is not in this history: you chose to go on with an older customer.sqlite3.";
  };
  EXPECT_EQ(older_database_history_notes(handle()), (std::vector<std::string>{note(lost), note(unnamed)}));
}

// The owner's own road, twice: an older file put back and accepted, then
// Apply after Apply goes through, each sent once and each in History; a copy
// taken meanwhile and put back is held only for what was sent after it, and
// its acceptance is kept beside the first.
TEST_F(OlderDatabase, AnAcceptedFileAppliesAgainAndAPutBackCopyOfItIsHeldForItsOwnLoss) {
  apply_once();
  copy_aside();
  apply_once();
  const std::int64_t first_lost = newest_nonce();
  put_back();
  ASSERT_TRUE(accept_older_database(handle(), generation(), 1).ok());
  const std::size_t sent = batches();
  const std::size_t recorded = handle().read_profile_state().value().executions().size();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(apply_once());
    EXPECT_EQ(batches(), sent + static_cast<std::size_t>(i));
    EXPECT_EQ(handle().read_profile_state().value().executions().size(), recorded + static_cast<std::size_t>(i));
    EXPECT_EQ(compared(), std::nullopt);
  }

  std::filesystem::remove(copy_path());
  copy_aside();
  apply_once();
  const std::int64_t second_first_lost = newest_nonce();
  apply_once();
  const std::int64_t second_last_lost = newest_nonce();
  put_back();
  ASSERT_EQ(compared().value_or(OlderDatabaseFinding{}).missing_changes, 2u);
  ASSERT_TRUE(accept_older_database(handle(), generation(), 2).ok());
  ASSERT_NO_FATAL_FAILURE(apply_once());
  reopen();
  EXPECT_EQ(compared(), std::nullopt);
  const std::vector<std::string> notes{
      "1 price change sent to MiningRigRentals at " + sent_at(first_lost) +
          " is not in this history: you chose to go on with an older customer.sqlite3.",
      "2 price changes sent to MiningRigRentals between " + sent_at(second_first_lost) + " and " +
          sent_at(second_last_lost) + " are not in this history: you chose to go on with an older customer.sqlite3."};
  EXPECT_EQ(older_database_history_notes(handle()), notes);
}

// The copy was taken while an Apply waited to be sent. Put back, that Apply
// is closed as never sent: a record later than every send the copy lacks.
// History still says when those sends were made, as the nonce store's
// nonces date them, and the copy's own lease records are known to end
// before the newest of them.
TEST_F(OlderDatabase, TheLostSendsKeepTheirOwnTimesAfterTheCopysOpenApplyIsClosed) {
  apply_once();
  // An Apply sent, its readback still waiting for the write's pacing.
  access_->pacing_wait = nullptr;
  auto left_open = permit();
  ASSERT_TRUE(left_open.ok()) << why(left_open);
  ASSERT_FALSE(dispatch(*left_open).ok());
  copy_aside();
  wait_out_pacing();
  advance(600);
  const auto close_open_apply = [this](std::uint64_t monotonic) {
    auto closed = reconcile_open_execution_once(handle(), *session_, *access_, backoff_, monotonic);
    ASSERT_TRUE(closed.ok());
    ASSERT_EQ(closed->kind, OpenExecutionReconcileKind::Closed) << closed->sentence;
  };
  ASSERT_NO_FATAL_FAILURE(close_open_apply(1000));
  apply_once();
  const std::int64_t first_lost = newest_nonce();
  apply_once();
  const std::int64_t last_lost = newest_nonce();
  put_back();
  advance(3600);
  ASSERT_NO_FATAL_FAILURE(close_open_apply(9000));
  ASSERT_GT(newest_recorded_at(), static_cast<std::uint64_t>(last_lost) / 10000 + 3000);
  ASSERT_EQ(compared().value_or(OlderDatabaseFinding{}).missing_changes, 2u);
  ASSERT_TRUE(accept_older_database(handle(), generation(), 2).ok());
  reopen();
  const std::vector<std::string> notes{"2 price changes sent to MiningRigRentals between " + sent_at(first_lost) +
                                       " and " + sent_at(last_lost) +
                                       " are not in this history: you chose to go on with an older customer.sqlite3."};
  EXPECT_EQ(older_database_history_notes(handle()), notes);
  auto lacked = newest_send_the_database_lacks(handle());
  ASSERT_TRUE(lacked.ok());
  EXPECT_EQ(*lacked, static_cast<std::uint64_t>(last_lost) / 10000);
}

// A nonce store that cannot be read says nothing of the database: the open
// holds pricing and names the file and the way on, nothing can be accepted,
// and once the file is back the next open compares as ever.
TEST_F(OlderDatabase, ANonceStoreThatCannotBeReadHoldsPricingAndSaysSo) {
  apply_once();
  copy_aside();
  apply_once();
  handle_.reset();
  std::filesystem::copy_file(copy_path(), db_path(), std::filesystem::copy_options::overwrite_existing);
  const std::string away = nonce_path() + ".away";
  std::filesystem::rename(nonce_path(), away);  // the owner moved it away
  reopen();
  const auto unread = compared();
  ASSERT_TRUE(unread.has_value()) << "the check passed silently";
  EXPECT_EQ(unread->missing_changes, 0u);
  EXPECT_TRUE(unread->keys.empty());
  ASSERT_TRUE(unread->unread_nonce_store.ends_with("/provider-nonce.sqlite3")) << unread->unread_nonce_store;
  EXPECT_EQ(older_database_sentence(*unread),
            "customer.sqlite3 could not be compared with this installation's provider-nonce.sqlite3, which could "
            "not be read at " +
                unread->unread_nonce_store +
                ": whether price changes sent to MiningRigRentals are missing from its history is not known. The "
                "profile is open with pricing held, and no price was changed. Make sure that file is there, your "
                "user account can read it and no other program keeps it locked, then in Settings, under Your saved "
                "profile, press Close local profile and then Open saved profile.");
  EXPECT_EQ(older_database_accept_text(*unread), "");
  EXPECT_EQ(kind_of(accept_older_database(handle(), generation(), 0)), ProfileErrorKind::Conflict);

  // Put back, the next open finds what the database lacks.
  handle_.reset();
  std::filesystem::rename(away, nonce_path());
  reopen();
  const auto older = compared();
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->missing_changes, 1u);
  EXPECT_TRUE(older->unread_nonce_store.empty());
}

// An Apply after the first killed at each of its points, the profile then
// opened again as the next start opens it: whatever the point, the
// database records its execution before the nonce store records the send,
// so it is never older.
class OlderDatabaseCrash : public OlderDatabase, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(OlderDatabaseCrash, AnApplyKilledAtAnyPointLeavesTheDatabaseCurrent) {
  ASSERT_NO_FATAL_FAILURE(apply_once());
  handle_.reset();  // the child takes the profile's lock
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    arm_fault_point(GetParam());
    reopen();
    if (handle_) apply_once();
    ::_exit(0);  // the point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << GetParam();
  reopen();
  EXPECT_EQ(compared(), std::nullopt) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, OlderDatabaseCrash,
                         ::testing::Values(apply_fault::kPermitStored, apply_fault::kPermitCompleted,
                                           apply_fault::kPrepared, apply_fault::kClaimStored,
                                           apply_fault::kClaimStarted, apply_fault::kClaimCompleted,
                                           apply_fault::kServerClaim, apply_fault::kProviderClaim,
                                           apply_fault::kWriteSent, apply_fault::kWriteOutcome),
                         [](const ::testing::TestParamInfo<std::string_view>& point) {
                           std::string name(point.param.substr(point.param.find('.') + 1));
                           std::erase(name, '_');
                           return name;
                         });

// The worker over the fixture's profile: every road that opens it hands the
// dispatcher this store, as the native operations hand it theirs.
class StoreOperations final : public ProfileOperations {
 public:
  explicit StoreOperations(std::function<OpenedProfileResult()> reopen) : reopen_(std::move(reopen)) {}
  OpenedProfileResult open_native_profile(const std::filesystem::path&) override { return reopen_(); }
  OpenedProfileResult initialize_new_profile(BoundDirectory&, const std::string&) override { return reopen_(); }
  OpenedProfileResult recover_initialization(const std::filesystem::path&) override { return reopen_(); }
  OpenedProfileResult recover_credential_selection(const std::filesystem::path&) override { return reopen_(); }
  OpenedProfileResult drive_migration_cutover(const MigrationRequest&, const std::optional<std::string>&,
                                              const CommandControl&) override {
    return reopen_();
  }
  OpenedProfileResult run_copy_import(StorageGate&, bool, const CommandControl&) override { return reopen_(); }
  bool load_mrr_credentials(HandleProfile&) override { return false; }
  StorageStatus set_automatic_updates(ProfileHandle&, std::uint64_t, bool) override { return Ok<StorageError>(); }
  StorageStatus save_display_currency(ProfileHandle&, std::uint64_t, DisplayCurrencyChoice) override {
    return Ok<StorageError>();
  }
  StorageStatus save_public_connections(ProfileHandle&, std::uint64_t, bool, std::uint8_t) override {
    return Ok<StorageError>();
  }

 private:
  std::function<OpenedProfileResult()> reopen_;
};

class OlderDatabaseWorker : public OlderDatabase {
 protected:
  void start_worker() {
    handle_.reset();  // the dispatcher's profile takes the store's lock
    auto reopen = [this]() -> OpenedProfileResult {
      auto opened = open();
      if (!opened) return Err{opened.error()};
      auto handle = ProfileHandle::open_store(std::move(*opened), admission(), {});
      if (!handle) return Err{handle.error()};
      auto profile = std::make_unique<HandleProfile>(std::move(*handle));
      opened_ = profile.get();
      return profile;
    };
    roles_ = std::make_shared<FakeAccountRoles>(log_);
    auto gate = std::make_unique<FakeStorageGate>(log_);
    gate_ = gate.get();
    dispatcher_ = std::make_unique<CommandDispatcher>(
        DispatcherParts{std::make_unique<StoreOperations>(reopen), std::move(gate), fake_account_roles(roles_)});
    worker_.snapshot = empty_worker_snapshot();
    worker_.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
  }
  void run(WorkerCommand command) {
    auto done = dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
    ASSERT_TRUE(done.ok()) << static_cast<int>(done.error().kind) << " "
                           << static_cast<int>(done.error().profile.kind);
  }
  std::uint64_t open_generation() {
    auto state = opened_->handle().read_profile_snapshot();
    EXPECT_TRUE(state.ok());
    return state.ok() ? state->snapshot.generation : 0;
  }
  // Whether the pricing role was handed a command since the last look.
  bool pricing_ran() {
    const bool ran = log_->saw("handle_pricing_control") || log_->saw("advance_preparation_confirmation");
    log_->calls.clear();
    return ran;
  }
  // A database put back after a later Apply, closed for the worker to open.
  void make_older_database() {
    apply_once();
    copy_aside();
    apply_once();
    put_back();
  }

  std::shared_ptr<SeamLog> log_ = std::make_shared<SeamLog>();
  std::shared_ptr<FakeAccountRoles> roles_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  FakeStorageGate* gate_ = nullptr;  // the dispatcher's
  HandleProfile* opened_ = nullptr;  // the dispatcher's, while it holds it open
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};

TEST_F(OlderDatabaseWorker, OpensHeldUntilTheOwnerAcceptsAndTheHoldDoesNotReturn) {
  ASSERT_NO_FATAL_FAILURE(make_older_database());
  const auto older = compared();
  ASSERT_TRUE(older.has_value());
  start_worker();
  run(OpenProfile{dir_.path()});
  ASSERT_TRUE(dispatcher_->is_profile_open());
  const std::string sentence = older_database_sentence(*older);
  EXPECT_EQ(worker_.snapshot.status_text, sentence);
  ASSERT_TRUE(worker_.snapshot.older_database.has_value());
  EXPECT_EQ(*worker_.snapshot.older_database,
            (OlderDatabaseOffer{sentence, "Use this database; 1 sent change stays out of History", 1}));
  EXPECT_FALSE(worker_.snapshot.setup_interrupted);
  EXPECT_FALSE(worker_.snapshot.key_save_interrupted);
  log_->calls.clear();

  // Nothing that could change a price reaches the pricing road meanwhile.
  const std::uint64_t generation = open_generation();
  run(PricingControl{ReviewPrice{generation}});
  run(PricingControl{TurnOnAutomaticPricing{generation, 0}});
  run(Account{account_command::StartPreparation{{"42"}}});
  EXPECT_FALSE(pricing_ran());
  EXPECT_EQ(worker_.snapshot.status_text, sentence);

  // An answer for another count than the one shown changes nothing.
  run(AcceptOlderDatabase{generation, 2});
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kOlderDatabaseKept);
  EXPECT_TRUE(worker_.snapshot.older_database.has_value());

  run(AcceptOlderDatabase{generation, 1});
  EXPECT_EQ(worker_.snapshot.status_text, older_database_accepted_sentence(*older));
  EXPECT_FALSE(worker_.snapshot.older_database.has_value());
  log_->calls.clear();
  run(PricingControl{ReviewPrice{generation + 1}});
  EXPECT_TRUE(pricing_ran());

  run(CloseProfile{});
  run(OpenProfile{dir_.path()});
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kOpened);
  EXPECT_FALSE(worker_.snapshot.older_database.has_value());
}

// The hold of a nonce store that could not be read: Settings offers nothing
// to accept, nothing reaches pricing, and the way the sentence names (the
// file made readable, the profile closed and opened again) works.
TEST_F(OlderDatabaseWorker, ANonceStoreThatCannotBeReadHoldsUntilTheProfileIsOpenedWithIt) {
  apply_once();
  handle_.reset();
  const std::string away = nonce_path() + ".away";
  std::filesystem::rename(nonce_path(), away);
  reopen();
  const auto unread = compared();
  ASSERT_TRUE(unread.has_value());
  start_worker();
  run(OpenProfile{dir_.path()});
  ASSERT_TRUE(dispatcher_->is_profile_open());
  const std::string sentence = older_database_sentence(*unread);
  EXPECT_EQ(worker_.snapshot.status_text, sentence);
  ASSERT_TRUE(worker_.snapshot.older_database.has_value());
  EXPECT_EQ(*worker_.snapshot.older_database, (OlderDatabaseOffer{sentence, "", 0}));
  log_->calls.clear();
  const std::uint64_t generation = open_generation();
  run(PricingControl{ReviewPrice{generation}});
  run(PricingControl{TurnOnAutomaticPricing{generation, 0}});
  EXPECT_FALSE(pricing_ran());
  EXPECT_EQ(worker_.snapshot.status_text, sentence);
  run(AcceptOlderDatabase{generation, 0});
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kOlderDatabaseKept);
  EXPECT_TRUE(worker_.snapshot.older_database.has_value());

  std::filesystem::rename(away, nonce_path());
  run(CloseProfile{});
  run(OpenProfile{dir_.path()});
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kOpened);
  EXPECT_FALSE(worker_.snapshot.older_database.has_value());
  log_->calls.clear();
  run(PricingControl{ReviewPrice{open_generation()}});
  EXPECT_TRUE(pricing_ran());
}

// Resume setup, Resume key save, a migration and its recovery open the
// profile too: on an older database they meet the same hold, never a
// silent open.
TEST_F(OlderDatabaseWorker, EveryRoadThatOpensTheProfileHoldsAnOlderDatabase) {
  ASSERT_NO_FATAL_FAILURE(make_older_database());
  start_worker();
  const std::vector<WorkerCommand> roads = {
      OpenProfile{dir_.path()},
      RecoverInitialization{dir_.path()},
      RecoverCredentialSelection{dir_.path()},
      MigrateProfile{dir_.path(), nonce_path(), dir_.path(), true},
      RecoverMigration{dir_.path(), nonce_path(), dir_.path(), true, dir_.path()},
  };
  for (const WorkerCommand& road : roads) {
    SCOPED_TRACE(road.index());
    run(road);
    ASSERT_TRUE(dispatcher_->is_profile_open());
    ASSERT_TRUE(worker_.snapshot.older_database.has_value());
    EXPECT_EQ(worker_.snapshot.status_text, worker_.snapshot.older_database->sentence);
    run(CloseProfile{});
  }
  // Copy and upgrade, offered by an admitted storage.
  gate_->record = true;
  gate_->offer_ready = true;
  run(ImportProfileCopy{true});
  ASSERT_TRUE(dispatcher_->is_profile_open());
  ASSERT_TRUE(worker_.snapshot.older_database.has_value());
  EXPECT_EQ(worker_.snapshot.status_text, worker_.snapshot.older_database->sentence);
}

}  // namespace
}  // namespace bw::apply_test
