// The demonstration's profile of sealed price history in the real window,
// offscreen, with the production worker parts on a fresh application folder
// pointed at the demo's fakes as a demo build's start-up points them:
// Settings counts the sealed segments and offers to remove the older ones,
// which the owner's confirmation removes, keeping the newest; a sealed
// file the owner moved away is restored from its folder or set aside; and
// a customer.sqlite3 older than its nonce store is used on the owner's word.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The profile's headers come before Qt's, whose keywords are macros.
#include "core/util/random.h"
#include "platform/time/local_time_texts.h"
#include "platform/protect/user_protection.h"
#include "profile/price_journal.h"
#include "testing/sealed_history/sealed_history_profile.h"
#include "demo_window_fixture.h"
#include "desktop/workspace/command_gate.h"

#include <QAccessible>
#include <QQuickItem>
#include <QString>
#include <QTest>

namespace bw {
namespace {

using testing::find_item;

// Another program's connection to a database file, holding it locked from
// BEGIN EXCLUSIVE until it is let go.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << path;
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock() {
    (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

class SealedHistoryWindow : public testing::DemoWindow {
 protected:
  // Builds the profile, lets `owner` change its folder as an owner might
  // between two runs, then starts the worker as start-up does.
  void start_on_sealed_profile(const std::function<void(const std::filesystem::path&)>& owner = {}) {
    start_on([this](const UserProtection& protection) {
      return testing::build_sealed_history_profile(installation_.services(), protection);
    }, owner);
  }
  void start_on(const std::function<testing::SealedHistoryProfile(const UserProtection&)>& build,
                const std::function<void(const std::filesystem::path&)>& owner = {}) {
    const UserProtection protection(keys(), system_random());
    const auto made = build(protection);
    ASSERT_EQ(made.error, "");
    if (owner) owner(made.profile_folder);
    profile_folder_ = made.profile_folder;
    ASSERT_NO_FATAL_FAILURE(start_again());
  }
  std::string keys() const { return installation_.root.path() + "/keys"; }

  // The program started on the folder as it is, as the next start finds it.
  // The fake service approves the profile's installation, as the demo
  // server started after the profile was made does.
  void start_again() {
    ASSERT_NO_FATAL_FAILURE(start_demo_worker(installation_.services(), keys(), profile_folder_));
  }

  std::string profile_folder_;
};

TEST_F(SealedHistoryWindow, SettingsRemovesTheOlderSealedSegmentsOnTheOwnersConfirmation) {
  ASSERT_NO_FATAL_FAILURE(start_on_sealed_profile());
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] {
    return text_of("archive space").contains(QStringLiteral(" for 3 sealed price journal segments.")) &&
           clickable("remove old price history");
  })) << text_of("archive space").toStdString() << " | " << status();

  click("remove old price history");
  ASSERT_TRUE(pump_until([&] { return clickable("confirm removal"); })) << status();
  EXPECT_TRUE(text_of("removal confirmation").contains(QStringLiteral("2 oldest sealed price history segments")))
      << text_of("removal confirmation").toStdString();

  click("confirm removal");
  ASSERT_TRUE(pump_until([&] {
    return text_of("archive space").contains(QStringLiteral(" for 1 sealed price journal segment.")) &&
           !model_.shell().worker_busy();
  })) << text_of("archive space").toStdString() << " | " << status();
  // Only the newest is left, and it is never offered.
  EXPECT_FALSE(clickable("remove old price history"));
}

// The owner moved the two older sealed files out of the profile's folder
// between two runs: Settings names the first; the owner restores it from
// the folder it went to, then sets the second aside for good.
TEST_F(SealedHistoryWindow, SettingsRestoresOneMovedFileAndSetsTheOtherAside) {
  const std::filesystem::path kept_aside = installation_.root.path() + "/kept aside";
  ASSERT_NO_FATAL_FAILURE(start_on_sealed_profile([&](const std::filesystem::path& profile) {
    std::filesystem::create_directories(kept_aside);
    for (const std::uint32_t segment : {1U, 2U}) {
      std::filesystem::rename(profile / archive_segment_name(segment), kept_aside / archive_segment_name(segment));
    }
  }));
  const std::filesystem::path profile = installation_.profile_folder();
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("set aside sealed history"); })) << status();
  const QString first_fault = text_of("sealed history fault");
  EXPECT_FALSE(first_fault.isEmpty());

  // The folder typed as an owner types it, then Restore.
  click("backup folder");
  QQuickItem* field = find_item(item("backup folder"), QStringLiteral("input"));
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  for (const char c : kept_aside.string()) QTest::keyClick(loaded_.window, c);
  click("restore sealed history");
  ASSERT_TRUE(pump_until([&] {
    return std::filesystem::exists(profile / archive_segment_name(1)) && !model_.shell().worker_busy() &&
           text_of("sealed history fault") != first_fault && clickable("set aside sealed history");
  })) << status() << " | " << text_of("sealed history fault").toStdString();

  click("set aside sealed history");
  click("confirm set aside");
  ASSERT_TRUE(pump_until([&] { return item("sealed history fault") == nullptr && !model_.shell().worker_busy(); }))
      << status() << " | " << text_of("sealed history fault").toStdString();
  EXPECT_FALSE(std::filesystem::exists(profile / archive_segment_name(2)));
  EXPECT_TRUE(text_of("archive space").contains(QStringLiteral(" for 2 sealed price journal segments.")))
      << text_of("archive space").toStdString();
}

// A customer.sqlite3 older than its nonce store: the profile opens with
// pricing held and Settings says why; the owner goes on with this database
// in one press, History then says when the change it lacks was sent (as the
// nonce store dates it, and a screen reader reads it so), and the next
// start does not ask again.
TEST_F(SealedHistoryWindow, SettingsGoesOnWithAnOlderDatabaseOnTheOwnersWordOnce) {
  ASSERT_NO_FATAL_FAILURE(start_on([this](const UserProtection& protection) {
    return testing::build_older_database_profile(installation_.services(), protection);
  }));
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("accept older database"); })) << status();
  EXPECT_EQ(text_of("accept older database"), QStringLiteral("Use this database; 1 sent change stays out of History"));
  EXPECT_TRUE(text_of("older database")
                  .startsWith(QStringLiteral("customer.sqlite3 is older than this installation's "
                                             "provider-nonce.sqlite3: its price history ends on ")))
      << text_of("older database").toStdString();

  click("accept older database");
  ASSERT_TRUE(pump_until([&] { return item("older database") == nullptr && !model_.shell().worker_busy(); }))
      << status();
  EXPECT_TRUE(status().starts_with("This customer.sqlite3 is in use: the price change sent to MiningRigRentals after "))
      << status();

  click("tab History");
  const QString note = QString::fromStdString("1 price change sent to MiningRigRentals at " +
                                              format_local_datetime(testing::kOlderDatabaseLostSendAt) +
                                              " is not in this history: you chose to go on with an older "
                                              "customer.sqlite3.");
  ASSERT_TRUE(pump_until([&] { return text_of("history status").contains(note); }))
      << text_of("history status").toStdString();
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(item("history status"));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->text(QAccessible::Name).contains(note)) << read->text(QAccessible::Name).toStdString();

  if (auto handle = workspace_.worker.take()) {
    ASSERT_TRUE(handle->close());
  }
  ASSERT_NO_FATAL_FAILURE(start_again());
  ASSERT_TRUE(pump_until([&] { return status().starts_with("Saved profile opened.") && !model_.shell().worker_busy(); }))
      << status();
  EXPECT_EQ(item("older database"), nullptr);
}

// Another program holds provider-nonce.sqlite3 locked while the profile
// opens: the check cannot read it, so Settings says so, names the file and
// offers nothing to accept, and pricing is held. Once the lock is gone, the
// way the sentence names (Close local profile, then Open saved profile)
// finds the older database as ever.
TEST_F(SealedHistoryWindow, SettingsHoldsPricingWhileTheNonceStoreCannotBeRead) {
  std::optional<ExclusiveLock> locker;
  ASSERT_NO_FATAL_FAILURE(start_on(
      [this](const UserProtection& protection) {
        return testing::build_older_database_profile(installation_.services(), protection);
      },
      [&](const std::filesystem::path& profile) {
        locker.emplace((profile.parent_path() / "authority" / "provider-nonce.sqlite3").string());
      }));
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] {
    return text_of("older database").startsWith(QStringLiteral("customer.sqlite3 could not be compared"));
  })) << status();
  EXPECT_TRUE(text_of("older database")
                  .endsWith(QStringLiteral("/provider-nonce.sqlite3: whether price changes sent to MiningRigRentals "
                                           "are missing from its history is not known. The profile is open with "
                                           "pricing held, and no price was changed. Make sure that file is there, "
                                           "your user account can read it and no other program keeps it locked, "
                                           "then in Settings, under Your saved profile, press Close local profile "
                                           "and then Open saved profile.")))
      << text_of("older database").toStdString();
  EXPECT_FALSE(clickable("accept older database"));

  locker.reset();
  // As an owner does: press, and press again when the window answers that
  // another local operation was still running.
  const auto press_until = [&](const char* name, const std::function<bool()>& done) {
    for (int tries = 0; tries < 5; ++tries) {
      if (!pump_until([&] { return clickable(name) && !model_.shell().worker_busy(); })) return false;
      click(name);
      if (pump_until([&] { return done() || status() == kWaitForOperationText; }) && done()) return true;
    }
    return false;
  };
  ASSERT_TRUE(press_until("close profile", [&] { return !model_.shell().profile_open(); })) << status();
  ASSERT_TRUE(press_until("open profile", [&] { return clickable("accept older database"); }))
      << status() << " | " << text_of("older database").toStdString();
  EXPECT_EQ(text_of("accept older database"), QStringLiteral("Use this database; 1 sent change stays out of History"));
  EXPECT_TRUE(text_of("older database")
                  .startsWith(QStringLiteral("customer.sqlite3 is older than this installation's "
                                             "provider-nonce.sqlite3: its price history ends on ")))
      << text_of("older database").toStdString();
}

}  // namespace
}  // namespace bw
