/*
 * Runs credential selection against a real profile in a temporary folder and checks three places
 * that must agree afterwards: the files in the folder, the selection row in the database and the
 * selection held in the open profile. A request goes through select() with a candidate digest and
 * the generation the caller believes is current; success raises that generation by one. Refusals
 * are judged by their error kind and by comparing folder snapshots. The second group starts from a
 * committed selection and replaces it.
 */
#include "profile/open_profile/initialization/credential_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/selection_row.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

// Builds a normalized pair with a fixed secret, so two documents differ just when their keys do. A
// key that fails normalization has no value to take here, so pass well-formed ones.
CredentialDocument document(std::string_view key = "KEYabcdefgh01234") {
  return normalize_credential_pair(key, "SECRETabcdefgh01234").value();
}

// The digest ties a candidate to one key and secret. Passing the candidate of another document is
// how the tests provoke the Binding refusal.
ValidatedCandidate candidate_of(const CredentialDocument& d) {
  return ValidatedCandidate{"1", compute_credential_candidate_digest(d)};
}

// Holds one open profile per test. It sits in an optional so that a test can close it with reset()
// before opening the same folder again.
class CredentialSelectionTest : public InitializationTest {
 protected:
  void SetUp() override {
    auto created = create();
    ASSERT_TRUE(created.ok());
    profile_.emplace(std::move(*created));
  }
  StorageResult<ProfileSnapshot> select(const CredentialSelectionRequest& request, const ValidatedCandidate& candidate,
                                        std::uint64_t generation = 0) {
    // The store and files of the open profile are handed over directly, and a successful call
    // leaves the new selection in profile_->files. Generation 0 fits a profile that has not
    // selected yet.
    return select_credentials(profile_->store, profile_->files, random_, generation, request, candidate);
  }
  std::string location() { return testing::read_text_file(file(kCredentialLocationFile)); }

  std::optional<NativeProfile> profile_;
};

TEST_F(CredentialSelectionTest, TypedCredentialsArePublishedAndCommittedOnce) {
  const auto typed = document();
  auto selected = select(TypedCredentials{typed}, candidate_of(typed));
  ASSERT_TRUE(selected.ok()) << static_cast<int>(selected.error().kind) << " "
                             << static_cast<int>(selected.error().profile.kind);
  EXPECT_EQ(selected->generation, 1u);
  const auto folder = snapshot_folder(profile());
  for (const char* name : {"credentials.dpapi", "credential-location.json", "native-credential-selection.json"}) {
    EXPECT_TRUE(folder.count(name)) << name;
  }
  // The whole selector text is compared, so key order and spacing count as well as the path.
  EXPECT_EQ(location(), "{\"schema\":1,\"path\":\"" + file(kProtectedCredentialsFile) + "\",\"protection\":\"dpapi\"}");
  auto row = read_credential_selection_row(profile_->store);
  // Two things can be absent: the read may fail, or it may succeed and find no row. Both are
  // checked before the row is used.
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->committed_generation, 1u);
  // The row stores the digest of the intent file's bytes, which lets a later opening detect an
  // edited intent.
  EXPECT_EQ((*row)->intent_sha256, sha256_hex(folder.at("native-credential-selection.json").bytes));
  ASSERT_TRUE(profile_->files.selection);
  EXPECT_TRUE(verify_credential_state(*profile_).ok());

  // Opened again, the committed selection is found and verified.
  profile_.reset();
  // Taken while the profile is closed, so the comparison below spans a full open and close.
  const auto published = snapshot_folder(profile());
  {
    // The scope ends the reopened profile before the folder is compared and opened once more.
    auto reopened = open();
    ASSERT_TRUE(reopened.ok()) << static_cast<int>(reopened.error().kind);
    ASSERT_TRUE(reopened->files.selection);
    EXPECT_EQ(reopened->files.selection->intent.attempt, (*row)->attempt);
  }
  EXPECT_EQ(snapshot_folder(profile()), published);
  auto reopened = open();
  ASSERT_TRUE(reopened.ok());
  profile_.emplace(std::move(*reopened));

  // A change to the selected credential file is found by the next admission.
  testing::write_text_file(file(kProtectedCredentialsFile), "x");
  EXPECT_FALSE(verify_credential_state(*profile_).ok());
  // A replacement refuses while the current selection does not verify.
  auto second = select(TypedCredentials{typed}, candidate_of(typed), 1);
  // Generation 1 is the current one and the candidate matches, so neither a stale generation nor a
  // wrong binding explains this refusal.
  ASSERT_FALSE(second.ok());
}

TEST_F(CredentialSelectionTest, ExternalPlaintextFileStaysWhereItIs) {
  // The folder lies beside the profile, not inside it; a path inside the profile folder is
  // refused, as the table in the next test shows.
  const std::string keys = dir_ / "keys";
  ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
  const std::string path = keys + "/credentials.json";
  testing::write_text_file(path, R"({"schema":1,"api_key":"KEYabcdefgh01234","api_secret":"SECRETabcdefgh01234"})");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const auto before = testing::read_text_file(path);
  // The candidate is computed from document(), whose key and secret equal those in the JSON file,
  // so the digests agree although the texts were made separately.
  auto selected = select(ExternalCredentials{path, CredentialProtection::Plaintext}, candidate_of(document()));
  ASSERT_TRUE(selected.ok()) << static_cast<int>(selected.error().kind) << " "
                             << static_cast<int>(selected.error().profile.kind) << " "
                             << static_cast<int>(selected.error().platform);
  EXPECT_EQ(location(), "{\"schema\":1,\"path\":\"" + path + "\",\"protection\":\"plaintext\"}");
  EXPECT_EQ(testing::read_text_file(path), before);
  // The external file is referred to by its path; no protected copy may appear in the profile.
  EXPECT_FALSE(std::filesystem::exists(file(kProtectedCredentialsFile)));
  EXPECT_TRUE(verify_credential_state(*profile_).ok());
}

TEST_F(CredentialSelectionTest, RefusalsBeforeTheIntentLeaveNoIntent) {
  const auto typed = document();
  const auto other = document("KEYzzzzzzzz01234");
  // Written before the first snapshot, so it belongs to the before state of each case and does not
  // count as a change.
  testing::write_text_file(file("inside.json"), "{}");
  struct Case {
    const char* what;
    CredentialSelectionRequest request;
    ValidatedCandidate candidate;
    std::uint64_t generation;
    StorageErrorKind kind;
    std::optional<ProfileErrorKind> profile_kind;
    bool writes_nothing;
  };
  // Each case breaks one condition. The stale one claims generation 5 while the profile is at 0;
  // the misnamed file yields a Platform error, which carries no profile kind, hence nullopt.
  const Case cases[] = {
      {"typed credentials of another candidate", TypedCredentials{typed}, candidate_of(other), 0,
       StorageErrorKind::Profile, ProfileErrorKind::Binding, true},
      {"stale generation", TypedCredentials{typed}, candidate_of(typed), 5, StorageErrorKind::Profile,
       ProfileErrorKind::Conflict, true},
      {"external file of the wrong name", ExternalCredentials{dir_ / "keys.txt", CredentialProtection::Plaintext},
       candidate_of(typed), 0, StorageErrorKind::Platform, std::nullopt, true},
      {"external file inside the profile folder",
       ExternalCredentials{file(kPlainCredentialsFile), CredentialProtection::Plaintext}, candidate_of(typed), 0,
       StorageErrorKind::Profile, ProfileErrorKind::RecoveryRequired, true},
  };
  // All cases share one open profile, so a refusal that altered its state would also disturb the
  // cases after it and the final selection.
  for (const auto& c : cases) {
    const auto before = snapshot_folder(profile());
    auto refused = select(c.request, c.candidate, c.generation);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().kind, c.kind) << c.what;
    if (c.profile_kind) {
      EXPECT_EQ(refused.error().profile.kind, *c.profile_kind) << c.what;
    }
    if (c.writes_nothing) {
      EXPECT_EQ(snapshot_folder(profile()), before) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(file(kCredentialSelectionFile))) << c.what;
  }
  // The profile still selects afterwards.
  std::filesystem::remove(file("inside.json"));
  EXPECT_TRUE(select(TypedCredentials{typed}, candidate_of(typed)).ok());
}

}  // namespace
}  // namespace bw::init_test

namespace bw::init_test {
namespace {

// Starts each test with first_ selected and committed, so the current generation is 1 and a valid
// replacement must pass 1.
class CredentialReplacementTest : public CredentialSelectionTest {
 protected:
  void SetUp() override {
    // The base step must come first, because it creates the profile that select() works on.
    CredentialSelectionTest::SetUp();
    ASSERT_TRUE(select(TypedCredentials{first_}, candidate_of(first_)).ok());
  }
  const CredentialDocument first_ = document("KEYfirstfirst0123");
  const CredentialDocument second_ = document("KEYsecondsecond01");
};

TEST_F(CredentialReplacementTest, NewFilesTakeTheFinalNamesAndTheOldOnesMoveAside) {
  // Both files are read before the replacement, since the same names hold the new content
  // afterwards.
  const std::string old_credentials = testing::read_text_file(file(kProtectedCredentialsFile));
  const std::string old_location = location();
  auto replaced = select(TypedCredentials{second_}, candidate_of(second_), 1);
  ASSERT_TRUE(replaced.ok()) << static_cast<int>(replaced.error().kind) << " "
                             << static_cast<int>(replaced.error().profile.kind);
  EXPECT_EQ(replaced->generation, 2u);
  // The attempt id is part of the names of the files moved aside and of the new marker, so it is
  // taken from the selection just made.
  const std::string attempt = profile_->files.selection->intent.attempt;
  EXPECT_EQ(testing::read_text_file(file(".bw-previous-credential-" + attempt + ".dpapi")), old_credentials);
  EXPECT_EQ(testing::read_text_file(file(".bw-previous-selector-" + attempt + ".json")), old_location);
  EXPECT_NE(testing::read_text_file(file(kProtectedCredentialsFile)), old_credentials);
  EXPECT_TRUE(std::filesystem::exists(file("native-credential-selection-" + attempt + ".json")));
  // The pending marker exists for the time of the replacement; one left behind blocks the next
  // attempt, as the refusal table checks.
  EXPECT_FALSE(std::filesystem::exists(file("native-credential-replacement-pending.json")));
  auto row = read_credential_selection_row(profile_->store);
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->attempt, attempt);
  EXPECT_EQ((*row)->committed_generation, 2u);
  ASSERT_TRUE(profile_->files.selection->intent.previous);
  EXPECT_EQ(profile_->files.selection->intent.previous->committed_generation, 1u);

  // Opened again, the replacement's own marker names the selection.
  profile_.reset();
  auto reopened = open();
  ASSERT_TRUE(reopened.ok()) << static_cast<int>(reopened.error().kind);
  EXPECT_EQ(reopened->files.selection->intent.attempt, attempt);
  profile_.emplace(std::move(*reopened));
  // A second replacement chains onto the first.
  auto again = select(TypedCredentials{first_}, candidate_of(first_), 2);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(profile_->files.selection->intent.previous->attempt, attempt);
}

// The leftover pending file is never removed, so its case has to stay last; placed earlier, it
// would be present during the others too.
TEST_F(CredentialReplacementTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> make;
    CredentialSelectionRequest request;
    ValidatedCandidate candidate;
    std::uint64_t generation;
    StorageErrorKind kind;
    std::optional<ProfileErrorKind> profile_kind;
  };
  const Case cases[] = {
      {"a credential file instead of typed credentials", [] {},
       ExternalCredentials{dir_ / "credentials.json", CredentialProtection::Plaintext}, candidate_of(second_), 1,
       StorageErrorKind::InvalidRequest, std::nullopt},
      {"credentials of another candidate", [] {}, TypedCredentials{second_}, candidate_of(first_), 1,
       StorageErrorKind::Profile, ProfileErrorKind::Binding},
      {"stale generation", [] {}, TypedCredentials{second_}, candidate_of(second_), 0, StorageErrorKind::Profile,
       ProfileErrorKind::Conflict},
      {"a leftover pending replacement",
       [&] { testing::write_text_file(file("native-credential-replacement-pending.json"), "{}"); },
       TypedCredentials{second_}, candidate_of(second_), 1, StorageErrorKind::Profile,
       ProfileErrorKind::RecoveryRequired},
  };
  for (const auto& c : cases) {
    c.make();
    // Taken after make(), so a file planted by the case counts as the starting state and not as a
    // change.
    const auto before = snapshot_folder(profile());
    auto refused = select(c.request, c.candidate, c.generation);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().kind, c.kind) << c.what;
    if (c.profile_kind) {
      EXPECT_EQ(refused.error().profile.kind, *c.profile_kind) << c.what;
    }
    EXPECT_EQ(snapshot_folder(profile()), before) << c.what;
  }
}

}  // namespace
}  // namespace bw::init_test
