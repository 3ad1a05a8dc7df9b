#include "app/worker/storage_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "../storage/storage_fixture.h"
#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "testing/temp_dir.h"
#include "testing/worker_driver/storage_gate_test_peer.h"

namespace bw {
namespace {

TEST(WorkerStorageGate, CopyImportOfferReadiness) {
  testing::TempDir dir;
  struct Case {
    bool earlier;
    bool finished;
    bool record;
    bool ready;
  };
  const Case cases[] = {
      {false, false, false, false},
      {true, false, false, true},
      {true, true, false, true},   // finished but its record is gone
      {true, false, true, true},   // a record of an unfinished import
      {true, true, true, false},
  };
  for (const Case& c : cases) {
    AdmittedLayout layout;
    if (c.earlier) {
      auto bound = bind_directory_path(dir.path());
      ASSERT_TRUE(bound);
      layout.earlier_location.emplace(std::move(*bound));
    }
    layout.import_complete = c.finished;
    if (c.record) layout.import_record.emplace();
    EXPECT_EQ(is_copy_import_offer_ready(layout), c.ready) << c.earlier << c.finished << c.record;
  }
}

// The idle tick's binding check against real storage: a stamp of what the
// check reads stands for it while nothing moved. The settle window is zero
// here, so that fresh files are trusted at once; every change below changes
// a size or an identity, which no time stamp tick can hide.
class TickBindingGate {
 public:
  TickBindingGate() {
    auto admission = admit_app_storage(std::nullopt, world_.services());
    EXPECT_TRUE(admission.ok());
    if (!admission.ok()) return;
    AdmittedLayout layout = std::move(admission).value();
    EXPECT_TRUE(create_app_local_storage(layout, world_.services()).ok());
    gate_.emplace(std::move(layout), world_.services(), std::chrono::nanoseconds(0));
  }

  bool ready() const { return gate_.has_value(); }
  bool tick(std::chrono::nanoseconds step = std::chrono::milliseconds(100)) {
    now_ += step;
    return gate_->check_storage_binding_on_tick(now_);
  }
  std::uint64_t full_checks() const { return AdmittedStorageGateTestPeer::full_tick_checks(*gate_); }
  AdmittedStorageGate& gate() { return *gate_; }
  testing::StorageWorld& world() { return world_; }
  std::string data(const std::string& name) const { return world_.app() + "/data/" + name; }

 private:
  testing::StorageWorld world_;
  std::optional<AdmittedStorageGate> gate_;
  std::chrono::nanoseconds now_{std::chrono::seconds(1000)};
};

TEST(WorkerStorageGate, UnchangedBindingIsCheckedInFullOncePerInterval) {
  TickBindingGate g;
  ASSERT_TRUE(g.ready());
  EXPECT_TRUE(g.tick());
  EXPECT_TRUE(g.tick());
  EXPECT_TRUE(g.tick());
  EXPECT_EQ(g.full_checks(), 1u);
  // Files written inside the held folders (the profile's database and its
  // journals) are no part of the binding.
  testing::write_text_file(g.data("profile/customer.sqlite3-journal"), "journal");
  EXPECT_TRUE(g.tick());
  // Nor are the nonce store's own writes (the check holds its file by
  // identity), or a folder made beside held ones.
  {
    std::ofstream nonce_store(g.data("authority/provider-nonce.sqlite3"), std::ios::app | std::ios::binary);
    nonce_store << "page";
  }
  std::filesystem::create_directory(g.data("sibling"));
  EXPECT_TRUE(g.tick());
  EXPECT_EQ(g.full_checks(), 1u);
  // The interval bounds what a stamp cannot see.
  EXPECT_TRUE(g.tick(kFullBindingCheckInterval));
  EXPECT_EQ(g.full_checks(), 2u);
  EXPECT_TRUE(g.tick());
  EXPECT_EQ(g.full_checks(), 2u);
  // A command's own check, and a hand-out of the record, are followed by a
  // full check on the next tick.
  EXPECT_TRUE(g.gate().check_storage_binding());
  EXPECT_TRUE(g.tick());
  EXPECT_EQ(g.full_checks(), 3u);
  ASSERT_NE(g.gate().admitted_layout(), nullptr);
  EXPECT_TRUE(g.tick());
  EXPECT_EQ(g.full_checks(), 4u);
}

TEST(WorkerStorageGate, FreshStampsProveNothingUntilTheySettle) {
  testing::StorageWorld world;
  auto admission = admit_app_storage(std::nullopt, world.services());
  ASSERT_TRUE(admission.ok());
  AdmittedLayout layout = std::move(admission).value();
  ASSERT_TRUE(create_app_local_storage(layout, world.services()).ok());
  // The record files were written just now: within the file system's time
  // stamp tick a rewrite could keep every stamp.
  AdmittedStorageGate gate(std::move(layout), world.services());
  const std::chrono::nanoseconds now{std::chrono::seconds(1000)};
  EXPECT_TRUE(gate.check_storage_binding_on_tick(now));
  EXPECT_TRUE(gate.check_storage_binding_on_tick(now + std::chrono::milliseconds(100)));
  EXPECT_EQ(AdmittedStorageGateTestPeer::full_tick_checks(gate), 2u);
}

// Each thing the check reads, changed after an unchanged tick: the very next
// tick refuses, as the full check does.
TEST(WorkerStorageGate, EveryStampedChangeIsFoundOnTheNextTick) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(TickBindingGate&)> change;
  };
  const auto replace_folder = [](const std::string& path) {
    fs::rename(path, path + ".old");
    fs::create_directories(path);
  };
  const auto replace_file = [](const std::string& path) {
    fs::rename(path, path + ".old");
    fs::copy_file(path + ".old", path);
  };
  const Case cases[] = {
      {"layout.json rewritten", [](TickBindingGate& g) { testing::write_text_file(g.data("layout.json"), "{}"); }},
      {"layout.json replaced", [&](TickBindingGate& g) { replace_file(g.data("layout.json")); }},
      {"authority binding rewritten",
       [](TickBindingGate& g) {
         testing::write_text_file(g.data("authority/provider-nonce-binding.json"), "{}");
       }},
      {"nonce store replaced",
       [&](TickBindingGate& g) { replace_file(g.data("authority/provider-nonce.sqlite3")); }},
      {"data folder replaced", [&](TickBindingGate& g) { replace_folder(g.world().app() + "/data"); }},
      {"application folder replaced", [&](TickBindingGate& g) { replace_folder(g.world().app()); }},
      {"layout folder replaced", [&](TickBindingGate& g) { replace_folder(g.data("journals")); }},
      {"layout folder re-pointed by a link",
       [](TickBindingGate& g) {
         const std::string path = g.data("backups");
         fs::rename(path, path + ".old");
         fs::create_directory_symlink(path + ".old", path);
       }},
      {"layout value rewritten",
       [](TickBindingGate& g) {
         const std::string path = g.world().layout_value_path();
         testing::write_text_file(path, testing::read_text_file(path) + " ");
       }},
      {"layout value replaced",
       [](TickBindingGate& g) {
         const std::string path = g.world().layout_value_path();
         const std::string text = testing::read_text_file(path);
         fs::remove(path);
         testing::write_text_file(path, text.substr(0, text.size() - 1) + "x");
       }},
      {"layout value removed", [](TickBindingGate& g) { fs::remove(g.world().layout_value_path()); }},
      {"layout value's key folder replaced",
       [&](TickBindingGate& g) {
         const std::string key = fs::path(g.world().layout_value_path()).parent_path().string();
         fs::rename(key, key + ".old");
         fs::create_directories(key);
       }},
      // lstat of the configuration root fails: the stamp cannot be taken.
      {"layout value unreachable",
       [](TickBindingGate& g) {
         const std::string root = g.world().path("config");
         fs::rename(root, root + ".old");
         fs::create_symlink(root, root);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickBindingGate g;
    ASSERT_TRUE(g.ready());
    ASSERT_TRUE(g.tick());
    ASSERT_TRUE(g.tick());
    ASSERT_EQ(g.full_checks(), 1u);
    c.change(g);
    EXPECT_FALSE(g.tick());
    EXPECT_EQ(g.full_checks(), 2u);
    EXPECT_FALSE(g.tick());
  }
}

}  // namespace
}  // namespace bw
