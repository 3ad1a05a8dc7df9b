/*
 * Binds payload files by role and path, then checks that what was bound is still what the path
 * names. A binding holds either an open file or the fact that an optional file was absent, and the
 * later check fails with Changed if either stops being true. Errors carry the role they were
 * raised for, so the tests compare kind and role together. The rest covers the stop and deadline
 * guard for copies, the fixed role texts, and the exact bytes of the layout record.
 */
#include "profile/store/files/payload_file_binding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "profile/store/files/admitted_layout_record.h"
#include "profile/tests/store/files/layout_record_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using testing::TempDir;
using testing::write_text_file;

// The nanoseconds are not a whole number of milliseconds, so that rounding shows in the bound
// time.
constexpr WallTime kSetTime{1'800'000'000, 123'456'789};

class PayloadBinding : public ::testing::Test {
 protected:
  // bind() reads this clock, so it needs a readable time before any test binds a file.
  PayloadBinding() { clock_.set_wall_time(kSetTime); }
  // Every bind here uses the selector's size limit, whatever the role, since the tests vary only
  // path, role and whether the file is required.
  PayloadResult<PayloadFileBinding> bind(const std::string& path, bool required,
                                         PayloadRole role = PayloadRole::Selector) {
    return bind_payload_file(role, path, required, kSelectorPayloadLimit, clock_);
  }

  TempDir dir_{"bw-payload"};
  testing::FakeClock clock_;
};

TEST_F(PayloadBinding, BoundFileKeepsItsIdentityUntilReplaced) {
  const std::string path = dir_ / "selector.json";
  write_text_file(path, "{}");
  auto binding = bind(path, true);
  ASSERT_TRUE(binding.ok());
  EXPECT_TRUE(binding->file.has_value());
  // Seconds times 1000 plus the whole milliseconds: 123,456,789 ns gives 123, and the remaining
  // 456,789 ns are dropped.
  EXPECT_EQ(binding->bound_at_ms, 1'800'000'000'123U);
  EXPECT_EQ(binding->size_limit, kSelectorPayloadLimit);
  EXPECT_FALSE(binding->source);
  // Checked twice because a check must leave the binding usable for the next one.
  EXPECT_TRUE(check_payload_file_binding(*binding).ok());
  EXPECT_TRUE(check_payload_file_binding(*binding).ok());

  // Another file renamed over it: the path still opens, but it is not the
  // bound file.
  write_text_file(dir_ / "other.json", "{}");
  ASSERT_EQ(std::rename((dir_ / "other.json").c_str(), path.c_str()), 0);
  auto replaced = check_payload_file_binding(*binding);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), (PayloadError{PayloadErrorKind::Changed, PayloadRole::Selector}));
}

TEST_F(PayloadBinding, AbsentOptionalFileMustStayAbsent) {
  const std::string path = dir_ / "miners.json";
  auto binding = bind(path, false, PayloadRole::LocalMiners);
  ASSERT_TRUE(binding.ok());
  // Absence is a successful binding without a file, and it is held to just as a bound file is.
  EXPECT_FALSE(binding->file.has_value());
  EXPECT_TRUE(check_payload_file_binding(*binding).ok());
  // Even a well-formed file counts as a change, because the binding recorded that there was none.
  write_text_file(path, "[]");
  auto appeared = check_payload_file_binding(*binding);
  ASSERT_FALSE(appeared.ok());
  EXPECT_EQ(appeared.error(), (PayloadError{PayloadErrorKind::Changed, PayloadRole::LocalMiners}));
}

TEST_F(PayloadBinding, BindingRefusesWhatIsNotTheExpectedFile) {
  std::filesystem::create_directory(dir_ / "folder");
  write_text_file(dir_ / "target.json", "{}");
  ASSERT_EQ(::symlink((dir_ / "target.json").c_str(), (dir_ / "link.json").c_str()), 0);
  write_text_file(dir_ / "held.json", "{}");
  // The writer stays open through the loop; the last row depends on it to get InUse.
  auto writer = open_file_for_update(dir_ / "held.json");
  ASSERT_TRUE(writer.ok());
  struct Case {
    const char* what;
    std::string path;
    bool required;
    PayloadErrorKind kind;
  };
  // Being optional excuses only a missing file in an existing folder. A folder or link at the path
  // is Changed even with required false, and a missing parent folder is Missing. A bare file name
  // has no parent folder part and is Changed.
  const Case cases[] = {
      {"required file missing", dir_ / "absent.json", true, PayloadErrorKind::Missing},
      {"folder in the file's place", dir_ / "folder", false, PayloadErrorKind::Changed},
      {"symbolic link", dir_ / "link.json", false, PayloadErrorKind::Changed},
      {"no parent folder", "selector.json", false, PayloadErrorKind::Changed},
      {"missing parent folder", dir_ / "nowhere/selector.json", false, PayloadErrorKind::Missing},
      {"file held for writing", dir_ / "held.json", true, PayloadErrorKind::InUse},
  };
  for (const auto& c : cases) {
    auto binding = bind(c.path, c.required, PayloadRole::InstallationIdentity);
    ASSERT_FALSE(binding.ok()) << c.what;
    EXPECT_EQ(binding.error(), (PayloadError{c.kind, PayloadRole::InstallationIdentity})) << c.what;
  }
  // One nanosecond before 1970 cannot be given as a bind time, so the bind fails with Io although
  // the file itself is fine.
  clock_.set_wall_nanoseconds(-1);  // unreadable: before 1970
  write_text_file(dir_ / "selector.json", "{}");
  EXPECT_EQ(bind(dir_ / "selector.json", true).error().kind, PayloadErrorKind::Io);
}

TEST_F(PayloadBinding, ReplacedFolderFailsTheCheck) {
  std::filesystem::create_directory(dir_ / "profile");
  write_text_file(dir_ / "profile/selector.json", "{}");
  auto binding = bind(dir_ / "profile/selector.json", true);
  ASSERT_TRUE(binding.ok());
  // The bound file lives on under "moved", while the path leads through a new folder to a new file
  // with equal content. Equal path and bytes do not make it the bound file.
  std::filesystem::rename(dir_ / "profile", dir_ / "moved");
  std::filesystem::create_directory(dir_ / "profile");
  write_text_file(dir_ / "profile/selector.json", "{}");
  EXPECT_EQ(check_payload_file_binding(*binding).error().kind, PayloadErrorKind::Changed);
}

TEST(PayloadCopyGuard, StopComesBeforeTheDeadline) {
  testing::FakeClock clock;
  clock.set_wall_time(kSetTime);
  const WallTime now = kSetTime;
  struct Case {
    bool stop;
    WallTime deadline;
    std::optional<PayloadErrorKind> kind;
  };
  // A stop gives Cancelled whether the deadline is past or still ahead. Without one, a deadline
  // equal to now has expired, and one nanosecond later has not. The rows with 999,999,999 and 0
  // nanoseconds show that seconds decide first: the larger fraction is still in the past and the
  // smaller one still ahead.
  const Case cases[] = {
      {true, {now.seconds - 10, 0}, PayloadErrorKind::Cancelled},
      {true, {now.seconds + 10, 0}, PayloadErrorKind::Cancelled},
      {false, now, PayloadErrorKind::Expired},
      {false, {now.seconds - 1, 999'999'999}, PayloadErrorKind::Expired},
      {false, {now.seconds, now.nanoseconds + 1}, std::nullopt},
      {false, {now.seconds + 1, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto guard = check_copy_guard(c.stop, c.deadline, PayloadRole::SelectedCredentials, clock);
    if (!c.kind) {
      EXPECT_TRUE(guard.ok());
      continue;
    }
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), (PayloadError{*c.kind, PayloadRole::SelectedCredentials}));
  }
}

TEST(PayloadRoles, TextsAndLayoutRecord) {
  // These texts are fixed spellings; renaming an enumerator must not change them.
  EXPECT_EQ(payload_role_text(PayloadRole::InstallationIdentity), "installation_identity");
  EXPECT_EQ(payload_role_text(PayloadRole::SelectedCredentials), "selected_credentials");
  EXPECT_EQ(payload_role_text(PayloadRole::Selector), "selector");
  EXPECT_EQ(payload_role_text(PayloadRole::LocalMiners), "local_miners");
  EXPECT_EQ(payload_role_text(PayloadRole::CompletedShutdown), "completed_shutdown");
  EXPECT_EQ(auxiliary_store_role_text(AuxiliaryStoreRole::ProviderBudget), "provider_budget");
  EXPECT_EQ(auxiliary_store_role_text(AuxiliaryStoreRole::SharedNonce), "shared_nonce");
  EXPECT_EQ(auxiliary_store_role_text(AuxiliaryStoreRole::Alerts), "alerts");

  // A file binding is given as volume serial, file index and path, so {1, 2, "/opt/bw"} is index 2
  // on volume 1.
  AdmittedLayoutRecord record{1,
                              "0123456789abcdef0123456789abcdef",
                              {1, 2, "/opt/bw"},
                              {1, 3, "/opt/bw/data"},
                              {{1, 4, "/opt/bw/data/authority"}, {1, 5, "/opt/bw/data/logs"}}};
  // The whole text is compared, so member order and the lack of white space count too: names are
  // sorted at both levels, and the directories keep the order they were given.
  EXPECT_EQ(write_admitted_layout_record(record),
            R"({"canonical_root":{"file_index":2,"resolved_path":"/opt/bw","volume_serial":1},)"
            R"("data_root":{"file_index":3,"resolved_path":"/opt/bw/data","volume_serial":1},)"
            R"("directories":[{"file_index":4,"resolved_path":"/opt/bw/data/authority","volume_serial":1},)"
            R"({"file_index":5,"resolved_path":"/opt/bw/data/logs","volume_serial":1}],)"
            R"("schema":1,"storage_id":"0123456789abcdef0123456789abcdef"})");
  // The byte 0xff cannot occur in UTF-8, so one bad directory path makes the whole record
  // unwritable.
  record.directories.push_back({1, 6, "/opt/bw/\xff"});
  EXPECT_FALSE(write_admitted_layout_record(record).has_value());
}

}  // namespace
}  // namespace bw
