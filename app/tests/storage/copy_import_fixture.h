#pragma once
// What the copy import tests share: a storage world whose one earlier data
// location is filled by the test, its tree remembered so that a test can
// show it unchanged, and the application folder admitted with no storage.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/storage/storage_admission.h"
#include "app/common/command_progress.h"
#include "storage_fixture.h"
#include "testing/fake_clock.h"

namespace bw::copy_import_test {

// The names under `folder`, recursively, with their contents.
inline std::set<std::string> tree_of(const std::string& folder) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string line = entry.path().string();
    if (entry.is_regular_file()) line += "=" + testing::read_text_file(entry.path().string());
    entries.insert(line);
  }
  return entries;
}

// Public, so that a table of cases can arrange a test through it.
class CopyImportFixture : public ::testing::Test {
 public:
  // The earlier data location, filled by `fill`, then the admission.
  void place_earlier_location(const std::function<void(const std::string&)>& fill) {
    earlier_ = world_.make_folder("share/Velmorant/Brackenway");
    fill(earlier_);
    world_.set_env("XDG_DATA_HOME", world_.path("share"));
    earlier_tree_ = tree_of(earlier_);
    admit();
  }

  void admit() {
    layout_.reset();
    auto admission = admit_app_storage(std::nullopt, world_.services());
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    layout_ = std::move(admission).value();
  }

  testing::StorageWorld world_;
  std::string earlier_;
  std::set<std::string> earlier_tree_;
  std::optional<AdmittedLayout> layout_;
  CommandControl control_ = new_command_control();
  testing::FakeClock clock_{1'750'000'000};
};

}  // namespace bw::copy_import_test
