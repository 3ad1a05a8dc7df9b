// A full disk in the real window: the application folder lies on a small
// file system of its own (a tmpfs, which the test mounts), the owner's new
// profile is made on it, then every byte and every file of it is taken.
// Saving the API credentials names the disk and the room, keeps the profile
// open with nothing offered to repair or replace it, and once the owner has
// freed space the same save goes through without a restart. The same for
// the first Create of a fresh installation on a disk already full. A run
// that may not mount a file system skips.

#include <gtest/gtest.h>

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

// The first start of a fresh installation whose disk is already full: the
// window's own first Create names the disk and keeps Create on offer, and
// once the owner has freed space a click on it makes the profile, nothing
// of the first try left behind to refuse it.
class FirstCreateFullDiskWindow : public testing::DemoWindow {
 protected:
  void SetUp() override {
    if (!volume_.mounted()) GTEST_SKIP() << "no small file system of its own: " << volume_.why_not();
    DemoWindow::SetUp();
    if (HasFatalFailure()) return;
    volume_installation_ = testing::fresh_installation_under(volume_.path());
    // Every byte taken, the files left: the storage's first record has no room.
    ASSERT_TRUE(volume_.fill_leaving(0));
    ASSERT_NO_FATAL_FAILURE(start_demo_worker(volume_installation_->services(), installation_.root.path() + "/keys",
                                              volume_installation_->profile_folder()));
  }
  void TearDown() override {
    DemoWindow::TearDown();
    volume_installation_.reset();
  }

  testing::SmallVolume volume_{32U << 20, 512};
  std::unique_ptr<testing::FreshInstallation> volume_installation_;
};

TEST_F(FirstCreateFullDiskWindow, TheDiskIsNamedAndCreateMakesTheProfileOnceSpaceIsFreed) {
  const std::string app = volume_installation_->root.path() + "/app";
  ASSERT_TRUE(pump_until([&] {
    return status().starts_with("The disk that holds " + app) && !model_.shell().worker_busy();
  })) << status();
  EXPECT_TRUE(status().ends_with("Free space on that disk, then try again.")) << status();
  EXPECT_FALSE(model_.shell().profile_open());
  click("tab Settings");
  click("tab Profile");
  ASSERT_TRUE(pump_until([&] { return clickable("create profile"); })) << status();

  volume_.free_space();
  click("create profile");
  ASSERT_TRUE(pump_until([&] {
    return status().starts_with(dispatch_texts::kCreated) && !model_.shell().worker_busy();
  })) << status();
  EXPECT_TRUE(model_.shell().profile_open());
}

}  // namespace
}  // namespace bw
