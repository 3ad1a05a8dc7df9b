// An owner's sealed history files are damaged after automatic pricing
// sealed a few segments: the profile opens, History names the files,
// pricing and the rotation go on, the worker's Settings action restores one from a backup (a file that is not
// its own is refused) and sets the other aside.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "app/worker/handle_profile.h"
#include "app/worker/native_profile_operations.h"
#include "profile/operations/archive_space/segment_restore.h"
#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw::history_test {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class SealedHistoryFault : public RotatingRigs {
 protected:
  void reopen() {
    handle_.reset();
    handle_.emplace(make_handle(std::string(kServiceIssuer), review_test::kAccount));
  }

  // The worker's operation on the open profile, as Settings sends it.
  StorageResult<ProfileOperations::SealedHistoryResolution> resolve(std::uint32_t segment,
                                                                    std::optional<fs::path> folder) {
    const std::uint64_t generation = handle().current_generation().value();
    NativeProfileOperations operations(protection_, random_);
    HandleProfile held(std::move(*handle_));
    handle_.reset();
    auto resolved = operations.resolve_sealed_history_file(held.handle(), generation, segment, folder);
    handle_.emplace(std::move(held.handle()));
    return resolved;
  }
};

TEST_F(SealedHistoryFault, PricingGoesOnAndSettingsRestoresOrSetsAside) {
  price_until_sealed(2);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path folder = dir_.path();
  const fs::path backup = folder.parent_path() / (folder.filename().string() + "-backup");
  fs::create_directories(backup / "archives");
  const fs::path first = folder / archive_segment_name(1);
  const std::string good = read_bytes(first);
  write_bytes(backup / "archives" / archive_segment_name(1), good);
  // Segment 1 rewritten at the same size, segment 2 cut off.
  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x20);
  write_bytes(first, damaged);
  const fs::path second = folder / archive_segment_name(2);
  write_bytes(second, read_bytes(second).substr(0, 2048));
  // The open's check, on the profile the road keeps open.
  ASSERT_TRUE(recheck_archive_segments(handle()));
  ASSERT_EQ(handle().archive().report().faults.size(), 2U);

  auto notice = segment_faults_notice(handle().archive().report());
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find(archive_segment_name(1)), std::string::npos) << *notice;
  EXPECT_NE(notice->find("offers to restore it from a backup or set it aside"), std::string::npos) << *notice;

  // Pricing goes on beside them: the next visits apply and settle, and the
  // rotation after them seals the next segment.
  price_until_sealed(3);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(handle().archive().report().faults.size(), 2U);

  // A folder whose file is not segment 1's changes nothing.
  const fs::path wrong = backup / "wrong";
  fs::create_directories(wrong);
  write_bytes(wrong / archive_segment_name(1), damaged);
  auto refused = resolve(1, wrong);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->changed);
  EXPECT_EQ(refused->text, "The file " + (wrong / archive_segment_name(1)).string() +
                               " does not match the signed record of sealed price history file " +
                               archive_segment_name(1) + ", so it was not restored. Nothing was changed.");
  EXPECT_EQ(read_bytes(first), damaged);

  auto restored = resolve(1, backup);
  ASSERT_TRUE(restored.ok());
  EXPECT_TRUE(restored->changed);
  EXPECT_NE(restored->text.find("was restored from " + (backup / "archives" / archive_segment_name(1)).string()),
            std::string::npos)
      << restored->text;
  EXPECT_NE(restored->text.find("The damaged file was kept as set-aside-"), std::string::npos) << restored->text;
  EXPECT_EQ(read_bytes(first), good);

  auto given_up = resolve(2, std::nullopt);
  ASSERT_TRUE(given_up.ok());
  EXPECT_TRUE(given_up->changed);
  EXPECT_TRUE(handle().archive().report().faults.empty());
  EXPECT_FALSE(segment_faults_notice(handle().archive().report()));

  // Reopened, nothing is asked for again.
  reopen();
  EXPECT_TRUE(handle().archive().report().faults.empty());
  EXPECT_TRUE(given_up_sentence(handle().archive().report()).has_value());
}

}  // namespace
}  // namespace bw::history_test
