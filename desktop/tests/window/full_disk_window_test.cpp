// A full disk in the real window: the application folder lies on a small
// file system of its own (a tmpfs, which the test mounts), the owner's new
// profile is made on it, then every byte and every file of it is taken.
// Saving the API credentials names the disk and the room, keeps the profile
// open with nothing offered to repair or replace it, and once the owner has
// freed space the same save goes through without a restart. The same for
// the first Create of a fresh installation on a disk already full. A run
// that may not mount a file system skips.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/worker/command_dispatcher.h"
#include "testing/full_disk/small_volume.h"
#include "../fresh_installation.h"
#include "demo_window_fixture.h"

#include <QQuickItem>
#include <QString>
#include <QTest>

namespace bw {
namespace {

using testing::find_item;

class FullDiskWindow : public testing::DemoWindow {
 protected:
  void SetUp() override {
    if (!volume_.mounted()) GTEST_SKIP() << "no small file system of its own: " << volume_.why_not();
    DemoWindow::SetUp();
    if (HasFatalFailure()) return;
    volume_installation_ = testing::fresh_installation_under(volume_.path());
    ASSERT_EQ(volume_installation_->root.path().rfind(volume_.path(), 0), 0U) << volume_installation_->root.path();
    ASSERT_NO_FATAL_FAILURE(start_demo_worker(volume_installation_->services(),
                                              volume_installation_->root.path() + "/keys",
                                              volume_installation_->profile_folder()));
  }
  void TearDown() override {
    DemoWindow::TearDown();
    volume_installation_.reset();
  }

  void type_into(const char* entry, const std::string& text) {
    click(entry);
    QQuickItem* field = find_item(item(entry), QStringLiteral("input"));
    ASSERT_NE(field, nullptr) << entry;
    field->forceActiveFocus();
    QTest::keyClick(loaded_.window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(loaded_.window, Qt::Key_Delete);
    for (const char c : text) QTest::keyClick(loaded_.window, c);
  }
  void save_credentials() {
    click("tab Settings");
    click("tab API");
    type_into("api key", fakes_->mrr.account().api_key);
    type_into("api secret", fakes_->mrr.account().api_secret);
    click("save credentials");
  }

  // 32 MiB and 512 files: room for a new profile, and little to fill.
  testing::SmallVolume volume_{32U << 20, 512};
  std::unique_ptr<testing::FreshInstallation> volume_installation_;
};

TEST_F(FullDiskWindow, TheDiskIsNamedTheProfileStaysOpenAndTheSaveGoesOnOnceSpaceIsFreed) {
  ASSERT_TRUE(pump_until([&] { return status().starts_with(dispatch_texts::kCreated); })) << status();
  ASSERT_TRUE(volume_.fill());

  save_credentials();
  const std::string folder = volume_installation_->profile_folder();
  ASSERT_TRUE(pump_until([&] {
    return status().starts_with("The disk that holds the profile folder " + folder + " is full") &&
           !model_.shell().worker_busy();
  })) << status();
  EXPECT_NE(status().find(" is free. The change was not saved and nothing was lost. Free space on that disk, then "
                          "try again; the app goes on without a restart."),
            std::string::npos)
      << status();
  EXPECT_FALSE(model_.shell().credentials_saved());
  // The profile stays open: nothing offers to resume, replace or reopen it.
  EXPECT_TRUE(model_.shell().profile_open());
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("close profile"); })) << status();
  EXPECT_EQ(item("resume setup"), nullptr);
  EXPECT_EQ(item("resume key save"), nullptr);
  EXPECT_FALSE(clickable("open profile"));
  EXPECT_FALSE(clickable("create profile"));

  volume_.free_space();
  save_credentials();
  ASSERT_TRUE(pump_until([&] { return model_.shell().credentials_saved() && !model_.shell().worker_busy(); }))
      << status();
  EXPECT_TRUE(status().starts_with(dispatch_texts::kCredentialsSaved)) << status();
}

// The first start of a fresh installation whose disk is already full, or
// so nearly full that the storage is made and the profile's own set-up
// meets the full disk (16 KiB: after its identity file; 64 KiB: inside the
// store's creation): the window's own first Create names the disk and keeps
// Create on offer, a click while the disk is still full says the same, and
// once the owner has freed space a click on it makes the profile, nothing
// of the earlier tries left behind to refuse it.
class FirstCreateFullDiskWindow : public testing::DemoWindow, public ::testing::WithParamInterface<std::uint64_t> {
 protected:
  void SetUp() override {
    if (!volume_.mounted()) GTEST_SKIP() << "no small file system of its own: " << volume_.why_not();
    DemoWindow::SetUp();
    if (HasFatalFailure()) return;
    volume_installation_ = testing::fresh_installation_under(volume_.path());
    // The bytes taken down to the room left, the files left.
    ASSERT_TRUE(volume_.fill_leaving(GetParam()));
    ASSERT_NO_FATAL_FAILURE(start_demo_worker(volume_installation_->services(), installation_.root.path() + "/keys",
                                              volume_installation_->profile_folder()));
  }
  void TearDown() override {
    DemoWindow::TearDown();
    volume_installation_.reset();
  }

  // What the window says of the first Create while the disk is full: the
  // application folder's disk, or with the storage made the folder the
  // profile was to be made in.
  bool says_the_disk_is_full() {
    const std::string app = volume_installation_->root.path() + "/app";
    if (GetParam() == 0) return status().starts_with("The disk that holds " + app);
    return status() == "The disk that holds " + app +
                           "/data is full, so the new profile was not set up there. Nothing was lost. Free space on "
                           "that disk, then try again.";
  }

  testing::SmallVolume volume_{32U << 20, 512};
  std::unique_ptr<testing::FreshInstallation> volume_installation_;
};

TEST_P(FirstCreateFullDiskWindow, TheDiskIsNamedAndCreateMakesTheProfileOnceSpaceIsFreed) {
  ASSERT_TRUE(pump_until([&] { return says_the_disk_is_full() && !model_.shell().worker_busy(); })) << status();
  EXPECT_TRUE(status().ends_with("Free space on that disk, then try again.")) << status();
  EXPECT_FALSE(model_.shell().profile_open());
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("create profile"); })) << status();
  // Nothing was left to resume, and nothing offers to.
  EXPECT_EQ(item("resume setup"), nullptr);

  if (GetParam() != 0) {
    // Tried again before any room was freed: the same sentence, the same way on.
    click("create profile");
    ASSERT_TRUE(model_.shell().worker_busy()) << "the click was not taken";
    ASSERT_TRUE(pump_until([&] {
      return !model_.shell().worker_busy() && says_the_disk_is_full() && clickable("create profile");
    })) << status();
    EXPECT_EQ(item("resume setup"), nullptr);
  }

  volume_.free_space();
  click("create profile");
  ASSERT_TRUE(pump_until([&] {
    return status().starts_with(dispatch_texts::kCreated) && !model_.shell().worker_busy();
  })) << status();
  EXPECT_TRUE(model_.shell().profile_open());
}

INSTANTIATE_TEST_SUITE_P(RoomLeft, FirstCreateFullDiskWindow, ::testing::Values(0U, 16U << 10, 64U << 10),
                         [](const ::testing::TestParamInfo<std::uint64_t>& room) {
                           return room.param == 0 ? std::string("NoByte") : std::to_string(room.param >> 10) + "KiB";
                         });

}  // namespace
}  // namespace bw
