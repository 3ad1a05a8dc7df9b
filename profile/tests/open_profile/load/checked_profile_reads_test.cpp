/*
 * Exercises run_checked_read on a real profile file, through the loaders of the support header and
 * through lambdas that fail on purpose. The tests follow three things across each read: the
 * returned error kind, the two ReadFlags, and whether the store is still trusted afterwards. Flags
 * are often preset to values opposite to the expected ones, so that a flag left alone can be told
 * from one that was written.
 */
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/tests/open_profile/load/checked_profile_reads_support.h"

#include <gtest/gtest.h>

#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;
using store_test::VerifiedProfile;

class CheckedReads : public VerifiedProfile {};

TEST_F(CheckedReads, ReadsOfAFreshProfileFindNothingAndSetBothFlags) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  ReadFlags flags;
  auto pending = load_checked_pending_pricing_requests(*store, admission(), flags);
  ASSERT_TRUE(pending.ok()) << profile_error_debug_text(pending.error());
  EXPECT_TRUE(pending->empty());
  EXPECT_EQ(flags.admitted, 1);
  EXPECT_EQ(flags.completed, 1);
  struct Read {
    const char* what;
    std::function<bool(ReadFlags&)> run;  // true when it found nothing
  };
  // Each entry reduces its loader's answer to one bool, so optionals and vectors can share the
  // loop below.
  const Read reads[] = {
      {"pricing row", [&](ReadFlags& f) { return !load_checked_pricing_row(*store, admission(), f, "req-1").value(); }},
      {"pending pricing row",
       [&](ReadFlags& f) { return !load_checked_pending_pricing_row(*store, admission(), f, "req-1").value(); }},
      {"rig economics", [&](ReadFlags& f) { return !load_checked_rig_economics(*store, admission(), f, "42").value(); }},
      {"pricing history", [&](ReadFlags& f) { return load_checked_pricing_history(*store, admission(), f).value().empty(); }},
      {"context pending", [&](ReadFlags& f) { return !load_checked_context_pending(*store, admission(), f).value(); }},
      {"rental extensions",
       [&](ReadFlags& f) { return load_checked_pending_rental_extensions(*store, admission(), f).value().empty(); }},
      {"controller operations",
       [&](ReadFlags& f) { return load_checked_controller_operations(*store, admission(), f).value().empty(); }},
  };
  for (const auto& read : reads) {
    // New flags for each read, so a 1 cannot be left over from the read before.
    ReadFlags f;
    EXPECT_TRUE(read.run(f)) << read.what;
    EXPECT_EQ(f.admitted, 1) << read.what;
    EXPECT_EQ(f.completed, 1) << read.what;
  }
}

// A read that fails before its reader leaves both flags as they were; one
// whose reader fails clears `completed`; only Database, Io and InUse
// withdraw the store's trust.
TEST_F(CheckedReads, FlagsAndTrustAfterFailures) {
  struct Case {
    const char* what;
    ProfileErrorKind reader_kind;
    bool trusted;
  };
  const Case cases[] = {
      {"reader busy", ProfileErrorKind::InUse, false},
      {"reader Database", ProfileErrorKind::Database, false},
      {"reader Binding", ProfileErrorKind::Binding, true},
  };
  for (const auto& c : cases) {
    // Opened anew for each case, because a store that has lost its trust would answer the next
    // case with Revoked.
    auto store = open();
    ASSERT_TRUE(store.ok());
    // Starts as admitted 0 and completed 1, the reverse of what is expected, so the test sees both
    // change: admission sets the first and the failing reader clears the second.
    ReadFlags flags{0, 1};
    auto read = run_checked_read<int>(*store, admission(), flags,
                                      [&c](SqliteConnection&, const ProfileState&, const InstallationVerifier&)
                                          -> ProfileResult<int> { return profile_error(c.reader_kind); });
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().kind, c.reader_kind) << c.what;
    EXPECT_EQ(flags.admitted, 1) << c.what;
    EXPECT_EQ(flags.completed, 0) << c.what;
    EXPECT_EQ(store->trusted(), c.trusted) << c.what;
    ReadFlags next;
    // A second read on the same store shows the lasting effect: after InUse or Database it is
    // Revoked before admission, after Binding it succeeds.
    auto again = load_checked_controller_operations(*store, admission(), next);
    EXPECT_EQ(again.ok(), c.trusted) << c.what;
    if (!c.trusted) {
      EXPECT_EQ(again.error().kind, ProfileErrorKind::Revoked) << c.what;
      EXPECT_EQ(next.admitted, 0) << c.what;
    }
  }
}

TEST_F(CheckedReads, EarlierSchemaPricingIsRefusedBeforeTheProfileLoads) {
  {
    auto db = raw();
    // An earlier-schema policy row with automatic pricing switched on is what the guard reacts to.
    exec_sql(db, "INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)");
  }
  auto store = open();
  ASSERT_TRUE(store.ok());
  ReadFlags flags{0, 1};
  auto read = load_checked_controller_operations(*store, admission(), flags);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ProfileErrorKind::CutoverRequired);
  // Both flags keep their preset 0 and 1, which shows that the guard refused before the frame
  // touched either.
  EXPECT_EQ(flags.admitted, 0);
  EXPECT_EQ(flags.completed, 1);
  EXPECT_TRUE(store->trusted());
}

}  // namespace
}  // namespace bw
