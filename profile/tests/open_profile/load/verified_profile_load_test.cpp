/*
 * Checks which stored profiles load and which error kind each unsound one gives. Most tests shape
 * the database through a raw connection, let it close, then open the store and run the verified
 * load against the fixture's binding. That order matters because the store holds a lock on the
 * file once it is open. One test swaps in recording table checks to watch the order they run in,
 * and another drives the row update on an open store. The last pins a session digest and needs no
 * database.
 */
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/hex.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;
using store_test::VerifiedProfile;

// 2^53 - 1, or 9,007,199,254,740,991. The row cases store this value and expect a load, then store
// one more and expect Corrupt.
constexpr std::uint64_t kLargestLoadGeneration = (std::uint64_t{1} << 53) - 1;

class VerifiedLoad : public VerifiedProfile {
 protected:
  // Opens the store for this call alone, so it is closed again on return and a test may go
  // straight back to a raw connection. ASSERT_TRUE cannot be used in a function that returns a
  // value, so a failed open is recorded and then returned as Missing, a kind no test here expects.
  ProfileResult<ProfileState> load() {
    auto store = open();
    EXPECT_TRUE(store.ok());
    if (!store.ok()) return profile_error(ProfileErrorKind::Missing);
    return load_verified_profile(store->connection(), binding_);
  }
  // The stored document padded with trailing white space to `bytes`.
  std::string padded_document(std::size_t bytes) const {
    // Pads only while `bytes` is at least the document's own size; a smaller number would cut the
    // document short instead.
    std::string text = document_;
    text.resize(bytes, ' ');
    return text;
  }
};

TEST_F(VerifiedLoad, ASoundProfileLoadsWithItsRowAndNoPendingRecords) {
  auto state = load();
  // Asserted, not just expected, because the lines below read through the state.
  ASSERT_TRUE(state.ok()) << profile_error_debug_text(state.error());
  EXPECT_EQ(state->snapshot.generation, 0U);
  EXPECT_EQ(state->snapshot.document, new_profile_document(binding_));
  EXPECT_EQ(state->custody_blob, custody_);
  EXPECT_TRUE(state->controller_operations.empty());
  EXPECT_FALSE(state->context_pending.has_value());
  EXPECT_TRUE(state->rental_extensions.empty());
  EXPECT_TRUE(state->executions().empty());
}

TEST_F(VerifiedLoad, RowEdgesGiveTheirKinds) {
  // A second key gives a second binding, so this document is well formed and differs only in whom
  // it names. That is why its case expects Binding and not Corrupt.
  const IdentityBinding other = derive_identity_binding(testing::service_key().public_key());
  const std::string other_document = serialize_profile_document(new_profile_document(other)).value();
  struct Case {
    const char* what;
    std::string sql;  // run on the raw connection, CHECK constraints off
    std::int64_t version;
    std::int64_t generation;
    std::string document;
    std::vector<std::uint8_t> custody;
    std::optional<ProfileErrorKind> kind;  // none: loads
  };
  const std::string doc = document_;
  const auto blob = custody_;
  // Limits come in pairs, such as 49,152 bytes loading and 49,153 not. A value of the wrong
  // storage type gives Database, while a value of the right type but out of range gives Corrupt.
  // The REAL case uses 1.5 because SQLite would turn a whole number back into an integer in a
  // column with integer affinity.
  const Case cases[] = {
      {"largest generation", "", 2, static_cast<std::int64_t>(kLargestLoadGeneration), doc, blob, std::nullopt},
      {"generation 2^53", "", 2, static_cast<std::int64_t>(kLargestLoadGeneration + 1), doc, blob,
       ProfileErrorKind::Corrupt},
      {"document of 49,152 bytes", "", 2, 0, padded_document(49'152), blob, std::nullopt},
      {"document of 49,153 bytes", "", 2, 0, padded_document(49'153), blob, ProfileErrorKind::Corrupt},
      {"empty document", "", 2, 0, "", blob, ProfileErrorKind::Corrupt},
      {"document that is no document", "", 2, 0, "{\"schema_version\":2}", blob, ProfileErrorKind::Corrupt},
      {"empty custody blob", "", 2, 0, doc, {}, ProfileErrorKind::Corrupt},
      {"custody blob of 16,385 bytes", "", 2, 0, doc, std::vector<std::uint8_t>(16'385, 1), ProfileErrorKind::Corrupt},
      // The schema check runs first and knows the two versions: a version
      // 1 row beside the automation tables, or any other version, is a
      // schema this program never made.
      {"schema version 1 beside the automation tables", "", 1, 0, doc, blob, ProfileErrorKind::Unsupported},
      {"schema version 3", "", 3, 0, doc, blob, ProfileErrorKind::Unsupported},
      {"another installation's document", "", 2, 0, other_document, blob, ProfileErrorKind::Binding},
      {"generation stored as REAL", "UPDATE bw_native_profile SET generation=1.5", 2, 0, doc, blob,
       ProfileErrorKind::Database},
      {"document stored as BLOB", "UPDATE bw_native_profile SET document=CAST(document AS BLOB)", 2, 0, doc, blob,
       ProfileErrorKind::Database},
      {"two rows",
       "PRAGMA ignore_check_constraints=1; INSERT INTO bw_native_profile SELECT 2,schema_version,generation,"
       "document,custody_blob FROM bw_native_profile",
       2, 0, doc, blob, ProfileErrorKind::Corrupt},
      {"no row", "DELETE FROM bw_native_profile", 2, 0, doc, blob, ProfileErrorKind::Corrupt},
      {"a table that is not ours", "CREATE TABLE notes(x)", 2, 0, doc, blob, ProfileErrorKind::Unsupported},
  };
  // All cases share one database file. set_row deletes every profile row before it inserts, so the
  // two-row and no-row cases leave nothing behind for the next.
  for (const auto& c : cases) {
    {
      auto db = raw();
      set_row(db, c.version, c.generation, c.document, c.custody);
      if (!c.sql.empty()) exec_sql(db, c.sql);
    }
    auto state = load();
    if (!c.kind) {
      EXPECT_TRUE(state.ok()) << c.what << ": " << profile_error_debug_text(state.error());
    } else {
      ASSERT_FALSE(state.ok()) << c.what;
      EXPECT_EQ(state.error().kind, *c.kind) << c.what;
    }
    // set_row replaces rows but not tables, so without this drop the notes table would make any
    // case placed after it Unsupported.
    auto db = raw();
    exec_sql(db, "DROP TABLE IF EXISTS notes");
  }
}

// The version decides before the document counts: a sound document and an empty one both give
// CutoverRequired. The same version beside the automation tables is Unsupported in the row cases
// above.
TEST_F(VerifiedLoad, SchemaVersionOneNeedsTheCutoverWhateverTheRowHolds) {
  for (const std::string& document : {document_, std::string()}) {
    // Rebuilds the file without the automation tables. It also writes a version 2 row, which
    // set_row below replaces with version 1.
    make_profile(false);
    {
      auto db = raw();
      set_row(db, 1, 0, document, custody_);
    }
    auto state = load();
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().kind, ProfileErrorKind::CutoverRequired) << document.size();
  }
}

// The table checks run in the load's order, each error passed on as it is;
// nothing after the first failure runs.
TEST_F(VerifiedLoad, TableChecksRunInOrderAndTheirErrorsPassOn) {
  std::vector<std::string> ran;
  ProfileLoadChecks checks = profile_load_checks();
  // Wraps a check so that its name is noted before it runs. The wrapper holds its own copy of the
  // check, so assigning it back over the same member does not make it call itself. It refers to
  // `ran`, which must outlive the checks.
  auto record = [&ran](ProfileLoadCheck inner, std::string name) -> ProfileLoadCheck {
    return [&ran, inner = std::move(inner), name = std::move(name)](SqliteConnection& db, const ProfileSnapshot& s,
                                                                     const InstallationVerifier& v) {
      ran.push_back(name);
      return inner(db, s, v);
    };
  };
  checks.economics_journal = record(checks.economics_journal, "economics");
  // Stands in for the real pricing check and refuses every time, so an Overflow from the load can
  // be traced to it.
  checks.pricing_rows = record([](SqliteConnection&, const ProfileSnapshot&, const InstallationVerifier&)
                                   -> ProfileStatus { return profile_error(ProfileErrorKind::Overflow); },
                               "pricing");
  checks.native_tables = record(checks.native_tables, "native");
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto state = load_verified_profile(store->connection(), binding_, {}, checks);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().kind, ProfileErrorKind::Overflow);
  EXPECT_EQ(ran, (std::vector<std::string>{"economics", "pricing"}));
}

// A context or rental-extension row that does not verify fails the load with
// its reader's kind; the emptied tables load again.
TEST_F(VerifiedLoad, SideRowsThatDoNotVerifyFailTheLoad) {
  // Each pass fails with one bad row and loads once that row is deleted. The tables stay, so the
  // second pass runs beside the emptied tables of the first.
  for (const char* table : {"bw_native_context_pending", "bw_native_rental_extensions"}) {
    {
      auto db = raw();
      if (std::string(table) == "bw_native_context_pending") {
        store_test::create_objects(db, {"bw_native_context_pending", "bw_native_context_history",
                                        "bw_native_context_history_request"});
        exec_sql(db, "INSERT INTO bw_native_context_pending VALUES(1,'r',1,'{}')");
      } else {
        store_test::create_objects(db, {"bw_native_rental_extensions"});
        exec_sql(db, "INSERT INTO bw_native_rental_extensions VALUES('r',1,1,x'01',NULL,NULL)");
      }
    }
    auto state = load();
    ASSERT_FALSE(state.ok()) << table;
    EXPECT_EQ(state.error().kind, ProfileErrorKind::Corrupt) << table;
    {
      auto db = raw();
      exec_sql(db, "DELETE FROM " + std::string(table));
    }
    EXPECT_TRUE(load().ok()) << table << " empty";
  }
}

TEST_F(VerifiedLoad, UpdateProfileRowComparesAndSetsTheGeneration) {
  set_generation(5);
  auto store = open();
  ASSERT_TRUE(store.ok());
  SqliteConnection& db = store->connection();
  auto loaded = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(loaded.ok());
  ProfileState next = *loaded;
  // The caller sets the new generation itself; update_profile_row gets the generation it must
  // replace as a separate argument.
  next.snapshot.generation = 6;
  next.snapshot.document.automatic_updates = true;

  // The row holds 5, so an expected 4 is a Conflict. The next call expects the right 5 but passes
  // an empty custody blob, which is Corrupt. The reload then shows that neither call wrote.
  auto stale = update_profile_row(db, next.snapshot, next.custody_blob, 4);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind, ProfileErrorKind::Conflict);
  EXPECT_EQ(update_profile_row(db, next.snapshot, {}, 5).error().kind, ProfileErrorKind::Corrupt);
  auto unchanged = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_TRUE(profile_snapshots_equal(*unchanged, *loaded).value());

  ASSERT_TRUE(update_profile_row(db, next.snapshot, next.custody_blob, 5).ok());
  auto stored = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->snapshot.generation, 6U);
  EXPECT_TRUE(stored->snapshot.document.automatic_updates);
  EXPECT_TRUE(profile_snapshots_equal(*stored, next).value());
  // Shows that the comparison can also say no, without which the equalities above would prove
  // little.
  EXPECT_FALSE(profile_snapshots_equal(*stored, *loaded).value());
}

TEST(RetainedAccountSessionDigest, TagsAndLengthPrefixesEveryField) {
  RetainedAccountSession session{"acct-1", std::string(32, 'A'), "0123456789abcdef0123456789abcdef", 7};
  const auto digest = retained_account_session_digest(session);
  // A fixed digest for fixed fields: a change to the tag, the field order or the length prefixes
  // would break this line, even if the code still agreed with itself.
  EXPECT_EQ(to_lower_hex(digest), "a4943d0602a9b28e09b4c9825f19ea4b71c66c3d8f3f78e984de6a04a0886591");
  session.activation_epoch = 8;
  EXPECT_NE(retained_account_session_digest(session), digest);
}

}  // namespace
}  // namespace bw
