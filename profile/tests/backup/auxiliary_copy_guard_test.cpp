/*
 * Checks the two ways an auxiliary store copy is stopped: check_copy_deadline, called between
 * steps, and the connection guard, which breaks off a statement already running. Both read the
 * same CopyControl, with its shared cancel flag, deadline and clock. A failed statement does not
 * itself say why it stopped, so the reason is asked of check_copy_deadline afterwards. The guard's
 * effect lasts as long as the guard object, and the connection is usable again after it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "profile/backup/auxiliary_stores.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using K = AuxiliaryFailureKind;

// The stop reason names the store whose copy step saw it.
TEST(AuxiliaryCopyGuard, AStopCarriesTheStoreOfTheStep) {
  // Nothing moves this clock during the test, so a deadline equal to now stays exactly at the
  // limit.
  bw::testing::FakeClock clock;
  const MonoInstant now = clock.monotonic();
  struct Case {
    const char* what;
    bool cancelled;
    MonoInstant deadline;
    std::optional<K> kind;
  };
  // The deadline itself already counts as expired: now against now gives Expired. When both
  // reasons hold, Cancelled wins, as the last case shows.
  const Case cases[] = {
      {"time left", false, now + 1s, std::nullopt},
      {"cancelled", true, now + 1s, K::Cancelled},
      {"at the deadline", false, now, K::Expired},
      {"cancelled after the deadline", true, now - 1s, K::Cancelled},
  };
  for (const AuxiliaryStoreRole store :
       {AuxiliaryStoreRole::ProviderBudget, AuxiliaryStoreRole::SharedNonce, AuxiliaryStoreRole::Alerts}) {
    for (const Case& c : cases) {
      const CopyControl control{std::make_shared<std::atomic<bool>>(c.cancelled), c.deadline, &clock};
      const AuxiliaryStatus checked = check_copy_deadline(control, store);
      if (!c.kind) {
        EXPECT_TRUE(checked.ok()) << c.what;
        continue;
      }
      ASSERT_FALSE(checked.ok()) << c.what;
      EXPECT_EQ(checked.error(), (AuxiliaryFailure{*c.kind, store, 0, 0})) << c.what;
    }
  }
}

// The guard turns trusted_schema off and leaves the stop to the caller's
// checks and to the progress handler, which interrupts a long statement.
TEST(AuxiliaryCopyGuard, GuardsWithoutTestingTheStopAndInterruptsOnCancel) {
  bw::testing::TempDir dir{"bw-aux-guard"};
  auto opened = SqliteConnection::open(dir.sub("store.sqlite3"),
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(opened.ok());
  SqliteConnection connection = std::move(*opened);
  bw::testing::FakeClock clock;
  // Set before the guard is installed, yet installing it must still succeed.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const CopyControl control{cancel, clock.monotonic() + 1h, &clock};
  {
    // Filled in by the call below. The enclosing block ends its life, and with it the
    // interrupting, before the last statement runs.
    std::optional<BackupConnectionGuard> guard;
    ASSERT_TRUE(guard_auxiliary_copy_connection(guard, connection, control, AuxiliaryStoreRole::Alerts).ok());
    ASSERT_TRUE(guard.has_value());
    auto trusted = connection.statement("PRAGMA trusted_schema");
    ASSERT_TRUE(trusted.ok());
    ASSERT_TRUE(trusted->step_row().ok());
    EXPECT_EQ(trusted->int64_column(0).value(), 0);

    // Counting to 100000000 takes long enough for the progress handler to be called many times; a
    // short statement could finish before its first call.
    auto counted = connection.statement(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) SELECT count(*) FROM n");
    ASSERT_TRUE(counted.ok());
    EXPECT_FALSE(counted->step_row().ok());
    EXPECT_EQ(check_copy_deadline(control, AuxiliaryStoreRole::Alerts).error(),
              (AuxiliaryFailure{K::Cancelled, AuxiliaryStoreRole::Alerts, 0, 0}));
  }
  // Gone with the guard: the same statement runs to its end.
  auto counted = connection.statement(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) SELECT count(*) FROM n");
  ASSERT_TRUE(counted.ok());
  ASSERT_TRUE(counted->step_row().ok());
  EXPECT_EQ(counted->int64_column(0).value(), 1000);
}

}  // namespace
}  // namespace bw
