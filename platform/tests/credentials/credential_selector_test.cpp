/*
 * Exercises the life of a credential selector, the small JSON file that tells which credential
 * file a profile uses. Staging writes it under a temporary name and returns the open file with a
 * record of what was written; commit then gives that same file its final name. The record is what
 * lets a later run reopen the staged file or prove the committed one, so the tests alter the
 * record, the files and their identities in turn and expect a refusal. Each test starts with a
 * bound profile folder holding one protected credential file.
 */
#include "platform/credentials/credential_selector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/credentials/credential_document.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Two valid attempt names of 32 lowercase hex digits. The second serves to show that a well-formed
// attempt is still refused when it is not the one in the record.
const std::string kAttempt = "0123456789abcdef0123456789abcdef";
const std::string kOtherAttempt = "fedcba9876543210fedcba9876543210";

// Reads with plain system calls, independent of the bound-file functions under test. A file that
// cannot be opened yields an empty string, which fails the comparison with the expected text.
std::string read_text(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Looks for the prefix of staged names, so a test can show that a refused staging left nothing
// behind whatever the attempt was.
bool any_staged_file(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".bw-selector-")) return true;
  }
  return false;
}

class CredentialSelectorTest : public ::testing::Test {
 protected:
  // Must stay ahead of protection, whose initializer calls tmp.sub. Members are destroyed in
  // reverse order, so the bindings below are released before the temporary folder object goes.
  TempDir tmp;
  UserProtection protection{tmp.sub("keys"), system_random()};
  std::string folder;
  BoundDirectory profile;
  std::optional<BoundFile> credential;

  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(tmp.sub("profile")));
    auto bound = bind_directory_path(tmp.sub("profile"));
    ASSERT_TRUE(bound.ok());
    profile = std::move(bound).value();
    // The path as the binding reports it, not as the test spelt it: the selector text and the
    // record are compared with paths built from this one.
    folder = profile.final_path();
    credential = write_credentials(protection, "credentials.dpapi");
  }

  // Protected credentials under `name` in the profile folder, bound.
  std::optional<BoundFile> write_credentials(const UserProtection& with, const std::string& name) {
    auto document = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
    auto blob = protect_credentials(with, *document);
    // EXPECT rather than ASSERT here, because the fatal macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(blob.ok());
    auto file = write_new_file_verified(folder + "/" + name, *blob);
    EXPECT_TRUE(file.ok());
    if (!file) return std::nullopt;
    return std::move(file).value();
  }

  // The selector is compared byte for byte, so member order, the absence of spaces and the
  // written-out protection all count.
  std::string expected_text() const {
    return R"({"schema":1,"path":")" + folder + R"(/credentials.dpapi","protection":"dpapi"})";
  }

  // Needs credential to be set. The result owns the open staged file, so keeping or dropping it
  // decides whether that file is still held.
  PlatformResult<StagedCredentialSelector> stage(const std::string& attempt = kAttempt) {
    return stage_credential_selector(protection, profile, *credential, attempt);
  }
};

TEST_F(CredentialSelectorTest, StageCommitAndOpenCommitted) {
  // Encoding alone gives the text that staging will write.
  auto encoded = encode_selector_location(protection, profile, *credential, kAttempt);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, expected_text());

  auto staged = stage();
  ASSERT_TRUE(staged.ok());
  const std::string staged_path = folder + "/.bw-selector-" + kAttempt + ".tmp";
  EXPECT_EQ(staged->file.path(), staged_path);
  EXPECT_EQ(read_text(staged_path), expected_text());
  // Cloned because the commit below consumes the staged object, while the record is still needed
  // to check the outcome.
  const SelectorRecord record = clone_selector_record(staged->record);
  EXPECT_EQ(record.attempt, kAttempt);
  EXPECT_EQ(record.destination, folder + "/credential-location.json");
  EXPECT_EQ(std::string(record.metadata.begin(), record.metadata.end()), expected_text());
  EXPECT_EQ(record.temporary.resolved_path, staged_path);
  EXPECT_EQ(record.credential.resolved_path, credential->path());
  EXPECT_TRUE(check_selector_record(record, profile, *credential).ok());
  EXPECT_TRUE(verify_selector_record(protection, record, profile, *credential).ok());

  auto committed = commit_credential_selector(protection, std::move(staged).value());
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(committed->path(), record.destination);
  // The same file index shows that the staged file itself was given the new name; a copy would
  // have an index of its own.
  EXPECT_EQ(committed->file_index(), record.temporary.file_index);
  EXPECT_FALSE(fs::exists(staged_path));
  EXPECT_EQ(read_text(record.destination), expected_text());
  { BoundFile release = std::move(committed).value(); }  // drops its lock

  // Opens the selector for exclusive reading, which is why the committed handle had to be released
  // first.
  auto opened = open_committed_credential_selector(protection, record, profile, *credential);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->path(), record.destination);
  { BoundFile release = std::move(opened).value(); }

  // A copy with the same bytes is another file.
  fs::copy_file(record.destination, folder + "/copy");
  // Replaces the selector by a file with equal content but another index. Comparing bytes would
  // accept it; the recorded identity does not.
  fs::rename(folder + "/copy", record.destination);
  EXPECT_EQ(open_committed_credential_selector(protection, record, profile, *credential).error(),
            PlatformError::Mismatch);
}

TEST_F(CredentialSelectorTest, ReopenAfterInterruptionThenCommit) {
  SelectorRecord record;
  {
    auto staged = stage();
    ASSERT_TRUE(staged.ok());
    record = clone_selector_record(staged->record);
  }  // the handle is gone, the staged file stays
  // Only the record and the file on disk carry over from the interrupted staging. The result can
  // be committed just like one fresh from stage().
  auto reopened = reopen_staged_credential_selector(protection, profile, *credential, record);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->record.metadata, record.metadata);
  auto committed = commit_credential_selector(protection, std::move(reopened).value());
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(read_text(record.destination), expected_text());
}

TEST_F(CredentialSelectorTest, BadAttemptCreatesNothing) {
  // In turn: 31 digits, upper-case digits, 33 digits, and a path prefix. The last is 3 + 29 = 32
  // characters long, so its length is right and only its characters give it away. This matters
  // because the attempt becomes part of a file name.
  for (const std::string& attempt :
       {kAttempt.substr(1), std::string("0123456789ABCDEF0123456789abcdef"), kAttempt + "0",
        std::string("../") + kAttempt.substr(3)}) {
    EXPECT_EQ(stage(attempt).error(), PlatformError::Unsafe) << attempt;
  }
  EXPECT_FALSE(any_staged_file(folder));
}

TEST_F(CredentialSelectorTest, SecondStagingWithTheSameAttemptIsRefused) {
  auto first = stage();
  ASSERT_TRUE(first.ok());
  const std::string before = read_text(first->file.path());
  // The first staging is still held here. The second must fail without touching that file, so both
  // its content and its binding are checked afterwards.
  EXPECT_EQ(stage().error(), PlatformError::AlreadyExists);
  EXPECT_EQ(read_text(first->file.path()), before);
  EXPECT_TRUE(recheck_bound_file(first->file).ok());
}

TEST_F(CredentialSelectorTest, AnotherUsersCredentialsAreNeverSelected) {
  TempDir other_home;
  UserProtection other(other_home.sub("keys"), system_random());
  // The file from SetUp has to go first, since the helper writes a new file under the same name.
  fs::remove(folder + "/credentials.dpapi");
  credential = write_credentials(other, "credentials.dpapi");
  ASSERT_TRUE(credential.has_value());
  // Staging has to decrypt the credentials with this user's keys before it creates anything;
  // otherwise a selector could point to a file that this user cannot read.
  EXPECT_EQ(stage().error(), PlatformError::SystemService);
  EXPECT_FALSE(any_staged_file(folder));

  // Clear or damaged content is refused the same way as on reading.
  fs::remove(folder + "/credentials.dpapi");
  const std::string clear =
      R"({"schema":1,"api_key":"KEYabcdefgh01234","api_secret":"SECRETabcdefgh01234"})";
  // Clear JSON stored under the name reserved for protected credentials: the name alone is not
  // enough, the content must decrypt.
  auto plain = write_new_file_verified(
      folder + "/credentials.dpapi",
      std::span(reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()));
  ASSERT_TRUE(plain.ok());
  credential = std::move(plain).value();
  EXPECT_EQ(stage().error(), PlatformError::SystemService);
  EXPECT_FALSE(any_staged_file(folder));
}

TEST_F(CredentialSelectorTest, CredentialFileMustBeNamedExactly) {
  // The selector names "credentials.dpapi"; on this case-sensitive file
  // system a file spelt otherwise would not be the one it names.
  credential = write_credentials(protection, "CREDENTIALS.DPAPI");
  ASSERT_TRUE(credential.has_value());
  // The correctly named file from SetUp is still in the folder, so the refusal concerns the
  // spelling of the bound file, not a missing one.
  EXPECT_EQ(stage().error(), PlatformError::Unsafe);
  EXPECT_FALSE(any_staged_file(folder));

  // A credential file outside the profile folder is refused too.
  ASSERT_TRUE(fs::create_directory(folder + "/sub"));
  // The file name is right this time; only the folder differs from the bound profile.
  credential = write_credentials(protection, "sub/credentials.dpapi");
  EXPECT_EQ(stage().error(), PlatformError::Unsafe);
  EXPECT_FALSE(any_staged_file(folder));
}

TEST_F(CredentialSelectorTest, CommitNeverReplacesAnExistingSelector) {
  { std::ofstream(folder + "/credential-location.json") << "earlier"; }
  auto staged = stage();
  ASSERT_TRUE(staged.ok());
  const std::string staged_path = staged->file.path();
  // The final name is taken, so the commit fails and leaves both files as they were: the earlier
  // selector is not overwritten and the staged one is not lost.
  EXPECT_EQ(commit_credential_selector(protection, std::move(staged).value()).error(),
            PlatformError::AlreadyExists);
  EXPECT_EQ(read_text(folder + "/credential-location.json"), "earlier");
  EXPECT_EQ(read_text(staged_path), expected_text());
}

TEST_F(CredentialSelectorTest, ChangedStagedContentIsAMismatch) {
  SelectorRecord record;
  std::string staged_path;
  {
    auto staged = stage();
    ASSERT_TRUE(staged.ok());
    record = clone_selector_record(staged->record);
    staged_path = staged->file.path();
  }
  // The record differs from the file by one byte.
  SelectorRecord changed = clone_selector_record(record);
  // Puts a space in place of the closing brace. The length stays the same, so only a comparison of
  // the content can notice.
  changed.metadata.back() = ' ';
  EXPECT_EQ(reopen_staged_credential_selector(protection, profile, *credential, changed).error(),
            PlatformError::Mismatch);

  // The file differs from the record by one byte, in place (same file).
  {
    std::fstream io(staged_path, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 2 is the "s" of "schema", after the brace and the quote. Writing in place keeps the
    // file's index and size, leaving the content as the only difference. The inner block closes
    // the stream, so the byte is on file before the reopen.
    io.seekp(2);
    io.put('S');
  }
  EXPECT_EQ(reopen_staged_credential_selector(protection, profile, *credential, record).error(),
            PlatformError::Mismatch);
}

TEST_F(CredentialSelectorTest, ReplacedCredentialFileStopsEveryOperation) {
  auto staged = stage();
  ASSERT_TRUE(staged.ok());
  const SelectorRecord record = clone_selector_record(staged->record);

  // Replaced under the held binding: the recheck finds it.
  fs::rename(folder + "/credentials.dpapi", folder + "/old.dpapi");
  // The held binding now refers to old.dpapi, while the expected path leads to a new file with the
  // same bytes. Commit must check the path again instead of relying on the handle it already has.
  fs::copy_file(folder + "/old.dpapi", folder + "/credentials.dpapi");
  EXPECT_EQ(commit_credential_selector(protection, std::move(staged).value()).error(),
            PlatformError::Changed);

  // Bound afresh, the new file is not the recorded one.
  auto fresh = open_file_shared_read(folder + "/credentials.dpapi");
  ASSERT_TRUE(fresh.ok());
  credential = std::move(fresh).value();
  // The binding itself is sound now, so the error is Mismatch rather than Changed: the new file's
  // identity differs from the recorded one, and all four operations that take a record must
  // notice.
  EXPECT_EQ(check_selector_record(record, profile, *credential).error(), PlatformError::Mismatch);
  EXPECT_EQ(verify_selector_record(protection, record, profile, *credential).error(),
            PlatformError::Mismatch);
  EXPECT_EQ(reopen_staged_credential_selector(protection, profile, *credential, record).error(),
            PlatformError::Mismatch);
  EXPECT_EQ(open_committed_credential_selector(protection, record, profile, *credential).error(),
            PlatformError::Mismatch);
  EXPECT_FALSE(fs::exists(folder + "/credential-location.json"));
}

TEST_F(CredentialSelectorTest, EveryRecordMemberIsChecked) {
  auto staged = stage();
  ASSERT_TRUE(staged.ok());
  const SelectorRecord good = clone_selector_record(staged->record);
  // Each change spoils one member and is applied to a fresh clone, so a refusal can only be due to
  // that member. XOR with 1 is certain to give a different number. The metadata cases cover 8193
  // bytes, one over the limit for a location, no content at all, and two well-formed locations
  // that name another file than the bound credentials.
  const std::function<void(SelectorRecord&)> changes[] = {
      [](SelectorRecord& r) { r.schema = 2; },
      [](SelectorRecord& r) { r.profile.volume_serial ^= 1; },
      [](SelectorRecord& r) { r.profile.file_index ^= 1; },
      [](SelectorRecord& r) { r.profile.resolved_path += "x"; },
      [](SelectorRecord& r) { r.credential.file_index ^= 1; },
      [](SelectorRecord& r) { r.credential.volume_serial ^= 1; },
      [](SelectorRecord& r) { r.credential.resolved_path += "x"; },
      [](SelectorRecord& r) { r.attempt = kOtherAttempt; },
      [](SelectorRecord& r) { r.attempt = "0123456789ABCDEF0123456789abcdef"; },
      [](SelectorRecord& r) { r.temporary.resolved_path += "x"; },
      [](SelectorRecord& r) { r.temporary.volume_serial ^= 1; },
      [](SelectorRecord& r) { r.destination += "x"; },
      [](SelectorRecord& r) { r.metadata.assign(8193, ' '); },
      [](SelectorRecord& r) { r.metadata.clear(); },
      [this](SelectorRecord& r) {
        const std::string plain =
            R"({"schema":1,"path":")" + folder + R"(/credentials.json","protection":"plaintext"})";
        r.metadata.assign(plain.begin(), plain.end());
      },
      [](SelectorRecord& r) {
        const std::string elsewhere = R"({"schema":1,"path":"/elsewhere/credentials.dpapi"})";
        r.metadata.assign(elsewhere.begin(), elsewhere.end());
      },
  };
  // The unchanged record must pass first, or the refusals below would prove nothing.
  EXPECT_TRUE(check_selector_record(good, profile, *credential).ok());
  int index = 0;
  for (const auto& change : changes) {
    SelectorRecord record = clone_selector_record(good);
    change(record);
    EXPECT_EQ(check_selector_record(record, profile, *credential).error(), PlatformError::Mismatch)
        << index++;
  }
  // Paths equal by components pass; the temporary's file index is checked
  // against the file itself.
  SelectorRecord trailing = clone_selector_record(good);
  // A doubled slash changes the string but not the path's components, so the record still matches.
  trailing.destination = folder + "//credential-location.json";
  EXPECT_TRUE(check_selector_record(trailing, profile, *credential).ok());
  SelectorRecord other_index = clone_selector_record(good);
  other_index.temporary.file_index ^= 1;
  // check_selector_record receives no staged file, so a wrong index for it can only be found here,
  // where the open file is compared.
  EXPECT_EQ(verify_selector_file(staged->file, other_index, good.temporary.resolved_path).error(),
            PlatformError::Mismatch);
  // The third argument is the path where the file is expected; it must match even when the record
  // itself is right.
  EXPECT_EQ(verify_selector_file(staged->file, good, folder + "/other").error(),
            PlatformError::Mismatch);
  EXPECT_TRUE(verify_selector_file(staged->file, good, good.temporary.resolved_path).ok());
}

TEST(SelectorRecord, CloneIsIndependent) {
  // Distinct numbers throughout, so a swapped member would show. In each group of three the volume
  // serial comes first, then the file index, then the path.
  SelectorRecord record{1, "a", {1, 2, "/p"}, {3, 4, "/p/c"}, {5, 6, "/p/t"}, "/p/d", {1, 2, 3}};
  SelectorRecord copy = clone_selector_record(record);
  // Edits the original in place, inside its strings and its vector; a clone that shared any of
  // that storage would change with it.
  record.attempt[0] = 'b';
  record.profile.resolved_path[1] = 'q';
  record.metadata[0] = 9;
  EXPECT_EQ(copy.schema, 1U);
  EXPECT_EQ(copy.attempt, "a");
  EXPECT_EQ(copy.profile.resolved_path, "/p");
  EXPECT_EQ(copy.credential.file_index, 4U);
  EXPECT_EQ(copy.temporary.volume_serial, 5U);
  EXPECT_EQ(copy.destination, "/p/d");
  EXPECT_EQ(copy.metadata, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace bw
