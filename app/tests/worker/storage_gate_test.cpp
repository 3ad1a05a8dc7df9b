#include "app/worker/storage_gate.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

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

}  // namespace
}  // namespace bw
