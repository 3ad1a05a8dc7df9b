/*
 * Exercises the database side of a first credential selection on a profile created for each test.
 * Readmission comes before the commit and needs the state unmoved and the generation as expected.
 * The commit sets the state to selected, raises the profile generation by one and stores a marker
 * of attempt, intent digest and new generation. Verification comes afterwards and holds that row
 * against the intent, the digest and the store.
 */
#include "profile/open_profile/initialization/selection_row.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/util/sha.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

class SelectionRowTest : public InitializationTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can dereference
  // profile_ without checking it.
  void SetUp() override {
    auto created = create();
    ASSERT_TRUE(created.ok());
    profile_.emplace(std::move(*created));
  }

  // A first selection's intent for the created profile; the store side
  // never looks at its files.
  SelectionIntent intent(std::uint64_t expected_generation) const {
    // Attempt, digest, installation, root and database come from the live profile, because a
    // commit that names another initialization is refused with Binding.
    const NativeProfileFiles& files = profile_->files;
    SelectionIntent i;
    i.attempt = "00112233445566778899aabbccddeeff";
    i.initialization_attempt = files.intent.attempt;
    i.initialization_sha256 = files.intent_file.sha256;
    i.installation = files.intent.installation;
    i.root = files.intent.root;
    i.database = file_binding_of(profile_->store.file());
    i.expected_generation = expected_generation;
    i.original_state = "not_configured";
    i.source = TypedSource{FileBinding{1, 2, file(".bw-credential-x.tmp")}, std::string(64, 'd')};
    i.selected_path = file(kProtectedCredentialsFile);
    i.selector_temporary = FileBinding{1, 3, file(".bw-selection-x.tmp")};
    return i;
  }

  StorageStatus record(const SelectionIntent& i) {
    return record_first_credential_selection(store(), protection_, i, kIntentDigest, init_digest());
  }
  CustomerDatabase& store() { return profile_->store; }
  std::string init_digest() const { return profile_->files.intent_file.sha256; }
  // ASSERT_TRUE leaves only this helper, not the calling test. A failed statement is reported with
  // its SQL and the test carries on.
  void execute(const std::string& sql) { ASSERT_TRUE(store().connection().execute(sql).ok()) << sql; }
  // Failures come back as marker strings, so a comparison in a test fails visibly. Generations are
  // cast to TEXT in the queries for this reader.
  std::string text(const std::string& sql) {
    auto use = store().connection().statement(sql);
    if (!use || !use->step_row()) return "<none>";
    auto value = use->text_column(0);
    return value ? *value : "<not text>";
  }

  // Not computed from any intent: the commit stores the digest it is given, and verification must
  // be given the same one.
  const std::string kIntentDigest = std::string(64, 'e');
  std::optional<NativeProfile> profile_;
};

TEST_F(SelectionRowTest, FirstSelectionCommitsOnceAndIsReadBack) {
  auto none = read_credential_selection_row(store());
  ASSERT_TRUE(none.ok());
  // Two layers: ok() says the read worked, and the empty value inside says that no selection has
  // been committed.
  EXPECT_FALSE(*none);
  ASSERT_TRUE(readmit_before_credential_selection(store(), protection_, profile_->files.intent, init_digest(), 0).ok());

  ASSERT_TRUE(record(intent(0)).ok());
  EXPECT_EQ(text("SELECT credential_state FROM bw_native_initialization"), "selected");
  EXPECT_EQ(text("SELECT CAST(generation AS TEXT) FROM bw_native_profile"), "1");
  auto row = read_credential_selection_row(store());
  ASSERT_TRUE(row.ok() && *row);
  // The marker holds generation 1, the expected 0 plus one. The extra parentheses keep the macro
  // from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(**row, (SelectionMarker{"00112233445566778899aabbccddeeff", kIntentDigest, 1}));
  EXPECT_TRUE(verify_credential_selection_row(store(), protection_, intent(0), kIntentDigest).ok());

  // Nothing runs twice: the state moved and the table exists.
  EXPECT_EQ(refused_kind(readmit_before_credential_selection(store(), protection_, profile_->files.intent,
                                                             init_digest(), 1)),
            ProfileErrorKind::RecoveryRequired);
  // intent(1) names the current generation, so this refusal is not about a stale number.
  EXPECT_FALSE(record(intent(1)).ok());
  EXPECT_EQ(text("SELECT CAST(generation AS TEXT) FROM bw_native_profile"), "1");
  // This build holds no committed selection yet, so the state check refuses.
  EXPECT_EQ(refused_kind(verify_credential_state(*profile_)), ProfileErrorKind::RecoveryRequired);
}

// The rows share one store, which works only because a refusal leaves state, generation and
// selection row as they were; the checks after each row prove that for the next. A wrong
// generation gives Conflict, a wrong initialization gives Binding.
TEST_F(SelectionRowTest, RefusedCommitsChangeNothing) {
  const std::string other_installation = std::string(64, '1');
  struct Case {
    const char* what;
    SelectionIntent intent;
    std::string initialization_digest;
    ProfileErrorKind kind;
  };
  SelectionIntent other_attempt = intent(0);
  other_attempt.initialization_attempt = std::string(32, 'f');
  const Case cases[] = {
      {"stale generation", intent(3), init_digest(), ProfileErrorKind::Conflict},
      {"another initialization attempt", other_attempt, init_digest(), ProfileErrorKind::Binding},
      {"another initialization digest", intent(0), std::string(64, '0'), ProfileErrorKind::Binding},
  };
  for (const auto& c : cases) {
    auto refused = record_first_credential_selection(store(), protection_, c.intent, kIntentDigest,
                                                     c.initialization_digest);
    EXPECT_EQ(refused_kind(refused), c.kind) << c.what;
    EXPECT_EQ(text("SELECT credential_state FROM bw_native_initialization"), "not_configured") << c.what;
    EXPECT_EQ(text("SELECT CAST(generation AS TEXT) FROM bw_native_profile"), "0") << c.what;
    auto row = read_credential_selection_row(store());
    ASSERT_TRUE(row.ok()) << c.what;
    EXPECT_FALSE(*row) << c.what;
    EXPECT_TRUE(store().trusted()) << c.what;
  }
  // The store is still at generation 0, so expecting 2 is a Conflict at readmission just as it is
  // at the commit.
  EXPECT_EQ(refused_kind(readmit_before_credential_selection(store(), protection_, profile_->files.intent,
                                                             init_digest(), 2)),
            ProfileErrorKind::Conflict);
}

// From 9007199254740990 the commit can still reach 2^53 - 1. At 9007199254740991 adding one would
// pass that limit, so readmission reports Overflow although the expected generation matches the
// store.
TEST_F(SelectionRowTest, GenerationLeavesRoomForTheCommit) {
  execute("UPDATE bw_native_profile SET generation=9007199254740990");
  EXPECT_TRUE(readmit_before_credential_selection(store(), protection_, profile_->files.intent, init_digest(),
                                                  9007199254740990ULL)
                  .ok());
  execute("UPDATE bw_native_profile SET generation=9007199254740991");
  EXPECT_EQ(refused_kind(readmit_before_credential_selection(store(), protection_, profile_->files.intent,
                                                             init_digest(), 9007199254740991ULL)),
            ProfileErrorKind::Overflow);
}

TEST_F(SelectionRowTest, RowsThatDoNotNameTheCommittedSelection) {
  ASSERT_TRUE(record(intent(0)).ok());
  struct Case {
    const char* what;
    const char* sql;
    // True where the row itself is malformed and the plain read already refuses it. The other rows
    // read well and fail only when verified against the intent and the store: for intent(0) the
    // row must say 1, and the profile must not be behind it.
    bool read_fails;
    std::optional<ProfileErrorKind> kind;
  };
  const Case cases[] = {
      {"committed generation 0", "UPDATE bw_native_credential_selection SET committed_generation=0", true,
       ProfileErrorKind::RecoveryRequired},
      {"uppercase digit", "UPDATE bw_native_credential_selection SET attempt=upper(attempt)", true,
       ProfileErrorKind::RecoveryRequired},
      {"generation as a blob", "UPDATE bw_native_credential_selection SET committed_generation=x'31'", true,
       ProfileErrorKind::Database},
      {"committed generation two ahead", "UPDATE bw_native_credential_selection SET committed_generation=2", false,
       ProfileErrorKind::RecoveryRequired},
      {"store behind the row",
       "UPDATE bw_native_profile SET generation=0", false, ProfileErrorKind::RecoveryRequired},
  };
  for (const auto& c : cases) {
    // The savepoint confines each damaging statement to its own pass, so one commit serves the
    // whole table.
    execute("SAVEPOINT s");
    execute(c.sql);
    auto row = read_credential_selection_row(store());
    EXPECT_EQ(!row.ok(), c.read_fails) << c.what;
    if (c.read_fails) {
      EXPECT_EQ(refused_kind(row), c.kind) << c.what;
    }
    EXPECT_EQ(refused_kind(verify_credential_selection_row(store(), protection_, intent(0), kIntentDigest)), c.kind)
        << c.what;
    execute("ROLLBACK TO s");
    // ROLLBACK TO undoes the changes but keeps the savepoint open; without the release they would
    // pile up with each pass.
    execute("RELEASE s");
  }
  // Passing again shows that the rollbacks restored the row, so the next refusal is due to the
  // differing digest alone.
  EXPECT_TRUE(verify_credential_selection_row(store(), protection_, intent(0), kIntentDigest).ok());
  EXPECT_EQ(refused_kind(verify_credential_selection_row(store(), protection_, intent(0), std::string(64, '0'))),
            ProfileErrorKind::RecoveryRequired);
}

}  // namespace
}  // namespace bw::init_test
