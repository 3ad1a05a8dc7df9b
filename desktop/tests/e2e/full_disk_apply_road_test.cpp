// An owner's Apply on the real clock whose data disk fills while the write
// waits to be read back: the installation lies on a small file system of its
// own (a tmpfs the walk mounts), and once the listing write has gone out
// every byte and every file of it is taken. The status line and the pricing
// panel name the full disk and the way on; once the owner frees space the
// write is settled from its readback without being sent again. Tried twice,
// as an owner who fills the disk again meets it. A run that may not mount a
// file system skips.
#include "owners_road.h"

#include "testing/full_disk/small_volume.h"

namespace bw::road_test {
namespace {

// The volume, mounted before the walk's installation is made on it: a base
// that comes first is made first, and TMPDIR names the volume meanwhile.
struct VolumeFirst {
  VolumeFirst() {
    if (const char* before = std::getenv("TMPDIR")) tmpdir_before = before;
    if (volume.mounted()) ::setenv("TMPDIR", volume.path().c_str(), 1);
  }
  void put_back_tmpdir() {
    if (tmpdir_before) {
      ::setenv("TMPDIR", tmpdir_before->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // 48 MiB and 1,024 files: room for the profile, its journal and the
  // service's kept state, and little to fill.
  testing::SmallVolume volume{48U << 20, 1024};
  std::optional<std::string> tmpdir_before;
};

class FullDiskApplyRoad : private VolumeFirst, public OwnersRoad {
 protected:
  FullDiskApplyRoad() { put_back_tmpdir(); }
  void SetUp() override {
    if (!volume.mounted()) GTEST_SKIP() << "no small file system of its own: " << volume.why_not();
    ASSERT_EQ(installation_.root.path().rfind(volume.path(), 0), 0u) << installation_.root.path();
    OwnersRoad::SetUp();
  }
  void TearDown() override {
    volume.free_space();
    OwnersRoad::TearDown();
  }
  // The pricing panel's lines that say why pricing is held.
  std::string panel() {
    return model_->pricing().pricing_status_text().toStdString() + " | " +
           model_->pricing().review_unavailable_text().toStdString();
  }
  testing::SmallVolume& disk() { return volume; }
};

TEST_F(FullDiskApplyRoad, AFullDiskDuringAnApplysReadbackIsNamedAndFreeingItSettlesTheWrite) {
  pictures_ = false;
  ASSERT_NO_FATAL_FAILURE(walk_to_automatic_pricing_on());
  std::size_t writes_at_stop = 0;
  ASSERT_NO_FATAL_FAILURE(stop_and_let_the_cycle_close(writes_at_stop));
  ReviewPanel found;
  ASSERT_NO_FATAL_FAILURE(show_review_panel(found));
  QQuickItem* review_panel = found.panel;
  QQuickItem* review = found.review;
  QQuickItem* apply = found.apply;
  const std::string folder = installation_.profile_folder();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first full disk" : "the disk filled again");
    // Review as the page offers it: its refresh first when it asks for one.
    QQuickItem* refresh = nullptr;
    ASSERT_TRUE(pump_until([&] {
      refresh = find_item(review_panel, QStringLiteral("refresh for review"));
      const bool offered = refresh != nullptr && refresh->isVisible() && refresh->isEnabled();
      return (review->isEnabled() || offered) && !model_->shell().worker_busy();
    })) << status()
        << " | " << panel();
    if (!review->isEnabled()) {
      click_item(refresh);
      ASSERT_NO_FATAL_FAILURE(confirm_the_names_asked());
      ASSERT_TRUE(pump_until([&] { return review->isEnabled() && !model_->shell().worker_busy(); }))
          << status() << " | " << panel();
    }
    const QString before = model_->pricing().review_reference_text();
    click_item(review);
    ASSERT_TRUE(pump_until([&] {
      return !model_->shell().worker_busy() && !model_->pricing().review_reference_text().isEmpty() &&
             model_->pricing().review_reference_text() != before;
    })) << status();
    ASSERT_TRUE(pump_until([&] { return apply->isEnabled() && !model_->shell().worker_busy(); })) << status();

    // Apply; once its write has gone out, while it waits to be read back,
    // the disk fills.
    const std::size_t writes_before = fakes_->listing_writes().size();
    click_item(apply);
    ASSERT_TRUE(pump_until([&] { return fakes_->listing_writes().size() > writes_before; })) << status();
    ASSERT_TRUE(disk().fill());
    std::fprintf(stderr, "road: the disk filled at %lld s\n", road_seconds());
    ASSERT_TRUE(pump_until([&] { return !model_->shell().worker_busy() && status().starts_with("Apply held: "); }))
        << status() << " | " << operations();
    // The status line names the disk and the way on; so does the panel's
    // hold once the reconciliation has met the disk.
    EXPECT_NE(status().find("The disk that holds this profile is full"), std::string::npos) << status();
    EXPECT_NE(status().find("Free space on that disk"), std::string::npos) << status();
    EXPECT_TRUE(pump_until([&] {
      return panel().find("The disk that holds the profile folder " + folder + " is full") != std::string::npos;
    })) << panel();
    EXPECT_NE(panel().find("Free space on that disk"), std::string::npos) << panel();

    // Space freed: the next readback settles the write; nothing is sent again.
    disk().free_space();
    std::fprintf(stderr, "road: space freed at %lld s\n", road_seconds());
    ASSERT_TRUE(pump_until([&] {
      return status().find("The interrupted Apply was reconciled") != std::string::npos &&
             panel().find("is full") == std::string::npos;
    })) << status()
        << " | " << panel();
    EXPECT_EQ(fakes_->listing_writes().size(), writes_before + 1) << "the change was sent again";
    std::fprintf(stderr, "road: settled at %lld s\n", road_seconds());
  }
}

}  // namespace
}  // namespace bw::road_test
