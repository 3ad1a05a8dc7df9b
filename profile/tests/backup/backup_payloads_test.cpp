/*
 * Copies the small files that go with a profile, such as identity, credentials and shutdown
 * receipts, and checks their order, their limits and how changes are found. A test scans the
 * inventory, captures the sources from it and hands the captured set by move to
 * copy_payloads_into_backup. Capture decides which files are required and readable, while the copy
 * enforces the byte and time budget and creates its folder. The result keeps its sources, so
 * recheck_payload_copy can compare them later; after one failure it fails from then on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "profile/backup/backup_payloads.h"
#include "core/util/sha.h"
#include "profile/backup/inventory_scan.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using backup_test::BackupProfile;
using PayloadKind = PayloadErrorKind;

class BackupPayloads : public ::testing::Test {
 protected:
  CopyControl control() const { return CopyControl{nullptr, clock.monotonic() + std::chrono::seconds(60), &clock}; }

  // Scans again on each call, so a test can change the profile's files and capture the new state.
  PayloadResult<PayloadSourceSet> capture() {
    auto inventory = scan_inventory(fixture.profile, {}, {}, nullptr, clock);
    EXPECT_TRUE(inventory);
    return capture_payload_sources(fixture.profile, *inventory, fixture.protection, control());
  }

  // A capture error is returned before any folder is made. The folder's path is the same on each
  // call, so only one call in a test can get as far as creating it.
  PayloadResult<PayloadCopy> copy(std::uint64_t max_bytes = 1U << 20,
                                  std::chrono::nanoseconds duration = std::chrono::seconds(60)) {
    auto set = capture();
    if (!set) return Err{set.error()};
    return copy_payloads_into_backup(std::move(*set), backup + "/payloads", {max_bytes, duration}, control());
  }

  void SetUp() override { ASSERT_EQ(::mkdir(backup.c_str(), 0700), 0); }

  BackupProfile fixture{false};
  std::string backup = fixture.dir.sub("backup");
  testing::FakeClock clock;
};

TEST_F(BackupPayloads, CapturesInOrderAndCopiesCompletedReceiptsByPosition) {
  // Valid, and so carried along with the fixture's 1-2-complete.json. The fixture's 1-3 receipt
  // says running, 3-1 has 4097 bytes of blanks and notes.txt is no receipt, so those three are
  // left out.
  testing::write_text_file(fixture.profile + "/shutdown-receipts/2-1-complete.json",
                           R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":9,"provider_retry":false})");
  testing::write_text_file(fixture.profile + "/shutdown-receipts/3-1-complete.json", std::string(4097, ' '));
  testing::write_text_file(fixture.profile + "/shutdown-receipts/notes.txt", "x");
  auto made = copy();
  ASSERT_TRUE(made) << int(made.error().kind) << " " << int(made.error().role);
  const auto& entries = made->entries;
  // Four fixed roles and two completed receipts. An absent file keeps its entry, so positions do
  // not shift.
  ASSERT_EQ(entries.size(), 6U);
  const PayloadRole roles[] = {PayloadRole::Selector, PayloadRole::InstallationIdentity,
                               PayloadRole::SelectedCredentials, PayloadRole::LocalMiners,
                               PayloadRole::CompletedShutdown, PayloadRole::CompletedShutdown};
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].role, roles[i]);
  // This fixture has protected credentials and writes no credential-location.json.
  EXPECT_TRUE(std::holds_alternative<AbsentObserved>(entries[0].coverage));
  // The number in the name is the entry's position in the list, 4, and not taken from the
  // receipt's own file name.
  EXPECT_EQ(std::get<OpaqueCopyCoverage>(entries[4].coverage).name, "shutdown-00004.json");
  EXPECT_EQ(std::get<OpaqueCopyCoverage>(entries[5].coverage).name, "shutdown-00005.json");
  const auto& identity = std::get<OpaqueCopyCoverage>(entries[1].coverage);
  EXPECT_EQ(testing::read_text_file(backup + "/payloads/brackenway-identity.dpapi"),
            testing::read_text_file(fixture.profile + "/brackenway-identity.dpapi"));
  EXPECT_EQ(identity.sha256, sha256_hex(testing::read_text_file(fixture.profile + "/brackenway-identity.dpapi")));
  EXPECT_EQ(made->sources.installation.installation_id.size(), 64U);
  EXPECT_TRUE(recheck_payload_copy(*made, nullptr));
}

TEST_F(BackupPayloads, RequiredFilesAndReadableContent) {
  ::unlink((fixture.profile + "/local-miners-v1.json").c_str());
  EXPECT_TRUE(capture());  // optional
  testing::write_text_file(fixture.profile + "/brackenway-identity.dpapi", "not protected");
  // A file that exists but cannot be unprotected is Unreadable; once it is deleted the same role
  // gives Missing.
  EXPECT_EQ(capture().error(), (PayloadError{PayloadKind::Unreadable, PayloadRole::InstallationIdentity, 0, 0}));
  ::unlink((fixture.profile + "/brackenway-identity.dpapi").c_str());
  EXPECT_EQ(capture().error(), (PayloadError{PayloadKind::Missing, PayloadRole::InstallationIdentity, 0, 0}));
  // The identity is back but unreadable again, and the credentials are gone. Missing is the
  // expected answer, so a required file's absence is reported ahead of unreadable content.
  testing::write_text_file(fixture.profile + "/brackenway-identity.dpapi", "x");
  ::unlink((fixture.profile + "/credentials.dpapi").c_str());
  EXPECT_EQ(capture().error().kind, PayloadKind::Missing);
}

TEST_F(BackupPayloads, BudgetsAndAnExistingFolder) {
  EXPECT_EQ(copy(0).error().kind, PayloadKind::InvalidBudget);
  // One byte over the largest budget, 1073741824; the time limit is likewise tested one nanosecond
  // past 180 seconds.
  EXPECT_EQ(copy((1ULL << 30) + 1).error().kind, PayloadKind::InvalidBudget);
  EXPECT_EQ(copy(1U << 20, std::chrono::nanoseconds(0)).error().kind, PayloadKind::InvalidBudget);
  EXPECT_EQ(copy(1U << 20, std::chrono::seconds(180) + std::chrono::nanoseconds(1)).error().kind,
            PayloadKind::InvalidBudget);
  // Gets as far as Limit and not Io, which shows that the four refused budgets before it created
  // no folder.
  auto tiny = copy(1);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().kind, PayloadKind::Limit);
  EXPECT_EQ(tiny.error().allowed, 1U);
  // The failed copy above made the folder; it is never reused.
  EXPECT_EQ(copy().error().kind, PayloadKind::Io);
}

TEST_F(BackupPayloads, AReplacedSourceFailsTheCopyAndDisarmsIt) {
  auto made = copy();
  ASSERT_TRUE(made);
  const std::string miners = fixture.profile + "/local-miners-v1.json";
  ASSERT_EQ(::unlink(miners.c_str()), 0);
  // The same two bytes as before, so the change lies in the file's identity and not in its
  // content.
  testing::write_text_file(miners, "[]");
  EXPECT_EQ(recheck_payload_copy(*made, nullptr).error().kind, PayloadKind::Changed);
  ASSERT_EQ(::unlink(miners.c_str()), 0);
  EXPECT_EQ(recheck_payload_copy(*made, nullptr).error().kind, PayloadKind::Changed);  // disarmed for good
}

TEST_F(BackupPayloads, PlaintextCredentialsAreOnlyReferenced) {
  // A second profile, since the fixture's own has protected credentials. Its selector names a file
  // outside the profile folder.
  BackupProfile plain(true);
  auto inventory = scan_inventory(plain.profile, {}, {}, nullptr, clock);
  ASSERT_TRUE(inventory);
  auto set = capture_payload_sources(plain.profile, *inventory, plain.protection, control());
  ASSERT_TRUE(set) << int(set.error().kind);
  ASSERT_EQ(::mkdir(plain.dir.sub("b").c_str(), 0700), 0);
  auto made = copy_payloads_into_backup(std::move(*set), plain.dir.sub("b/payloads"), {1U << 20, std::chrono::seconds(60)},
                                        control());
  ASSERT_TRUE(made);
  // Position 2 is the credentials role. The entry records where the file lies, and both flags
  // below state that its content was not touched.
  const auto& reference = std::get<PlaintextReferenceCoverage>(made->entries[2].coverage);
  EXPECT_EQ(reference.selected_path, plain.outside + "/credentials.json");
  EXPECT_FALSE(reference.content_read);
  EXPECT_FALSE(reference.content_hashed);
  // The plaintext file must still exist for the capture.
  ::unlink((plain.outside + "/credentials.json").c_str());
  // Scanned afresh, so that Missing comes from the deleted file and not from a stale inventory.
  auto again = scan_inventory(plain.profile, {}, {}, nullptr, clock);
  ASSERT_TRUE(again);
  EXPECT_EQ(capture_payload_sources(plain.profile, *again, plain.protection, control()).error().kind,
            PayloadKind::Missing);
}

}  // namespace
}  // namespace bw
