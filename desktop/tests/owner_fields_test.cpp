// The owner-account lines: the account shows only once an owner read named
// it, and a stale inventory turns the status line amber.
#include "desktop/view_models/owner_fields.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(OwnerFields, TheAccountLineWaitsForTheOwnerRead) {
  WindowModel window;
  KnownRigList known;
  known.label = "Save and validate MiningRigRentals credentials to load owned rigs.";
  known.refresh_allowed = true;
  apply_owner_fields(window, known);
  EXPECT_EQ(window.owner_status_text(), QString::fromStdString(known.label));
  EXPECT_TRUE(window.mrr_account_id_text().isEmpty());
  EXPECT_TRUE(window.rig_refresh_available());
  EXPECT_FALSE(window.owner_status_warning());

  known.account = "owner-77";
  known.inventory_stale = true;
  known.refresh_allowed = false;
  apply_owner_fields(window, known);
  EXPECT_EQ(window.mrr_account_id_text(), QStringLiteral("owner-77"));
  EXPECT_TRUE(window.owner_status_warning());
  EXPECT_FALSE(window.rig_refresh_available());
}

}  // namespace
}  // namespace bw
