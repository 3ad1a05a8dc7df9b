// The demonstration's earlier profile in the real window: the owner copies
// and upgrades it from Settings, then, in the same run, is told why other
// credentials cannot be saved on it, signs in at once and reads the owned
// rigs with the credentials the profile came with.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// The profile's headers come before Qt's, whose keywords are macros.
#include "app/storage/storage_paths.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/credential_commands.h"
#include "app/worker/sign_in_command.h"
#include "core/json/json.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/signed_records/identity_binding.h"
#include "testing/earlier_profile/earlier_profile.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/full_disk/small_volume.h"
#include "desktop/view_models/account_session_fields.h"
#include "demo_window_fixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QTest>

#include <vector>

namespace bw {
namespace {

class UpgradeWindow : public testing::DemoWindow {
 protected:
  // An earlier profile in the one earlier data location, and the demo
  // service approving its installation, as `make demo-upgrade` lays them
  // out; then the worker starts as start-up does, on no profile yet, for
  // the application `services` admit (by default the fixture's own).
  void start_on_earlier_profile() { start_on_earlier_profile(installation_.services()); }
  void start_on_earlier_profile(StorageServices services) {
    const std::string keys = installation_.root.path() + "/keys";
    const UserProtection protection(keys, system_random());
    const std::string data_home = installation_.root.path() + "/data-home";
    std::filesystem::create_directories(data_home + "/Velmorant");
    std::array<std::uint8_t, 32> seed{};
    ASSERT_TRUE(system_random().fill(seed));
    auto key = IdentitySigningKey::from_seed(seed);
    ASSERT_TRUE(key.ok());
    auto credentials = normalize_credential_pair(testing::FakeMrrAccount{}.api_key, testing::FakeMrrAccount{}.api_secret);
    ASSERT_TRUE(credentials.ok());
    ASSERT_EQ(testing::lay_out_earlier_profile(earlier_location_candidate(data_home), protection, *key, *credentials),
              "");
    const IdentityBinding binding = derive_identity_binding(key->public_key());
    const std::string approval = installation_.root.path() + "/approved-installation.json";
    std::ofstream(approval) << Json{{"installation_id", binding.installation_id},
                                    {"public_key_b64", binding.public_key_b64}}
                                   .dump();
    fakes_.emplace(wall_seconds(), std::nullopt, approval);

    services.environment = [data_home](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return data_home;
      return std::nullopt;
    };
    ASSERT_NO_FATAL_FAILURE(start_worker(services, keys));
  }
};

TEST_F(UpgradeWindow, CopyAndUpgradeThenSaveCredentialsAndSignInInTheSameRun) {
  ASSERT_NO_FATAL_FAILURE(start_on_earlier_profile());
  click("tab Settings");
  click("tab Migration");
  click("approve copy");
  click("migrate");
  ASSERT_TRUE(pump_until([&] {
    return status().find(dispatch_texts::kImported) != std::string::npos && !model_.shell().worker_busy();
  })) << status();

  // Typed as an owner types them: refused with the profile's own reason,
  // nothing sent.
  click("tab API");
  for (const auto& [field, text] : {std::pair{"api key", std::string("KEYothermachine01")},
                                    std::pair{"api secret", std::string("SECRETothermachine01")}}) {
    QQuickItem* input = testing::find_item(item(field), QStringLiteral("input"));
    ASSERT_NE(input, nullptr) << field;
    input->forceActiveFocus();
    for (const char c : text) QTest::keyClick(loaded_.window, c);
  }
  click("save credentials");
  ASSERT_TRUE(pump_until([&] {
    return status().find(kUpgradedCredentialsKeptText) != std::string::npos && !model_.shell().worker_busy();
  })) << status();

  click("sign in");
  ASSERT_TRUE(pump_until([&] {
    // The sign-in's sentence, or the one that replaces it once the session is checked.
    return (status().find(kSignedInText) != std::string::npos || status() == kSignedInVerifiedText) &&
           !model_.shell().worker_busy();
  })) << status();
  EXPECT_GE(fakes_->sign_ins.accepted(), 1u);

  // The owned rigs, read with the credentials the profile came with.
  click("tab Overview");
  click("refresh owned rigs");
  ASSERT_TRUE(pump_until([&] {
    return text_of("owner status").contains(QStringLiteral("refresh complete: 2 owned rigs"));
  })) << text_of("owner status").toStdString() << " | " << status();
}

// The first screen of an earlier profile: the Migration tab stands beside
// Profile setup and API credentials, each where a click on it lands, and a
// screen reader finds it there too.
TEST_F(UpgradeWindow, TheFirstScreenDrawsTheMigrationTabBesideTheOtherTabs) {
  // The program shows its window once the worker has started: the first
  // snapshot may come before the first frame.
  loaded_.window->hide();
  ASSERT_NO_FATAL_FAILURE(start_on_earlier_profile());
  ASSERT_TRUE(pump_until([&] { return model_.settings().migration_needed(); })) << status();
  loaded_.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));
  ASSERT_TRUE(pump_until([&] { return clickable("tab Migration"); })) << status();
  int turns = 0;
  pump_until([&] { return ++turns > 10; });  // the row laid out as it is drawn
  std::vector<std::pair<const char*, QRectF>> tabs;
  for (const char* name : {"tab Profile", "tab API", "tab Migration"}) {
    QQuickItem* tab = item(name);
    ASSERT_NE(tab, nullptr) << name;
    tabs.emplace_back(name, tab->mapRectToScene(tab->boundingRect()));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_EQ(QRectF(node->rect()).topLeft().toPoint(), loaded_.window->mapToGlobal(tabs.back().second.topLeft().toPoint()))
        << name;
  }
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_GT(tabs[i].second.width(), 0) << tabs[i].first;
    for (std::size_t j = i + 1; j < tabs.size(); ++j) {
      EXPECT_FALSE(tabs[i].second.intersects(tabs[j].second)) << tabs[i].first << " and " << tabs[j].first << " overlap";
    }
  }
  // The Migration tab opens its section.
  click("tab Migration");
  EXPECT_TRUE(pump_until([&] { return clickable("approve copy"); }));
}

// Copy and upgrade pressed while the application's disk is all but full:
// the window names that disk and still offers Copy and upgrade; once the
// owner has freed room, the same two clicks import the earlier profile,
// without a restart.
TEST_F(UpgradeWindow, CopyAndUpgradeOnAFullDiskGoesThroughOnceRoomIsFreed) {
  testing::SmallVolume volume(32U << 20, 512);
  if (!volume.mounted()) GTEST_SKIP() << "no small file system of its own: " << volume.why_not();
  auto on_volume = testing::fresh_installation_under(volume.path());
  ASSERT_NO_FATAL_FAILURE(start_on_earlier_profile(on_volume->services()));
  click("tab Settings");
  click("tab Migration");
  ASSERT_TRUE(volume.fill_leaving(96U << 10));
  click("approve copy");
  click("migrate");
  ASSERT_TRUE(pump_until([&] {
    return status().ends_with("Free space on that disk, then try again.") && !model_.shell().worker_busy();
  })) << status();
  EXPECT_TRUE(status().starts_with("The disk that holds the backup folder is full")) << status();
  EXPECT_FALSE(model_.shell().profile_open());

  volume.free_space();
  click("approve copy");
  click("migrate");
  ASSERT_TRUE(pump_until([&] {
    return status().find(dispatch_texts::kImported) != std::string::npos && !model_.shell().worker_busy();
  })) << status();
  EXPECT_TRUE(model_.shell().profile_open());
  std::vector<std::string> snapshots;
  for (const auto& entry : std::filesystem::directory_iterator(on_volume->root.path() + "/app/data/backups")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("brackenway-import-source-")) snapshots.push_back(name);
  }
  EXPECT_EQ(snapshots.size(), 1u);
  // The worker lets go of the volume before it goes.
  if (auto handle = workspace_.worker.take()) {
    EXPECT_TRUE(handle->close());
  }
}

}  // namespace
}  // namespace bw
