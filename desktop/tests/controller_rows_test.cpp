// The controller lists: each rig's control sentence and actions, the saved
// operations with the IDs their check sends back, and a model that stays in
// place while nothing changed.
#include "desktop/view_models/controller_rows.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

SharedStatus status_with_rigs() {
  SharedStatus shared;
  shared.rig_control_readiness = {
      {"101", 7, 0, true, false, true, true, true},
      {"102", 18446744073709551615u, 0, false, true, false, false, true},
      {"103", 0, 0, false, false, false, false, false},
  };
  shared.saved_controller_operations = {{"101", "req-1", "7"}};
  shared.rig_control_message = "Control of rig 101 renewed.";
  shared.account_verified = true;
  return shared;
}

TEST(ControllerRows, EachRigSaysWhoControlsIt) {
  const auto rows = build_rig_control_rows(status_with_rigs());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, QString::fromUtf8(kRigControlledText));
  EXPECT_TRUE(rows[0].can_renew);
  EXPECT_EQ(rows[0].controller_generation, QStringLiteral("7"));
  EXPECT_EQ(rows[1].status, QString::fromUtf8(kRigReadyText));
  EXPECT_EQ(rows[1].controller_generation, QStringLiteral("18446744073709551615"));
  EXPECT_EQ(rows[2].status, QString::fromUtf8(kRigNotControlledText));
  const auto pending = build_pending_controller_rows(status_with_rigs());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].rig_id, QStringLiteral("101"));
  EXPECT_EQ(pending[0].request_id, QStringLiteral("req-1"));
}

TEST(ControllerRows, AnUnchangedListKeepsItsModelAndAChangeReplacesIt) {
  WindowModel window;
  SharedStatus shared = status_with_rigs();
  apply_controller_rows(window, shared);
  QObject* rigs = window.rig_control_rows();
  QObject* pending = window.controller_operation_rows();
  ASSERT_NE(rigs, nullptr);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(window.rig_control_status(), QStringLiteral("Control of rig 101 renewed."));
  EXPECT_TRUE(window.account_connection_verified());
  int installs = 0;
  QObject::connect(&window, &WindowModel::rig_control_rowsChanged, [&] { ++installs; });

  apply_controller_rows(window, shared);
  EXPECT_EQ(window.rig_control_rows(), rigs);
  EXPECT_EQ(window.controller_operation_rows(), pending);
  EXPECT_EQ(installs, 0);

  shared.rig_control_readiness[2].can_acquire = true;  // one flag
  apply_controller_rows(window, shared);
  EXPECT_NE(window.rig_control_rows(), rigs);
  EXPECT_EQ(window.controller_operation_rows(), pending);
  EXPECT_EQ(installs, 1);
  auto* model = dynamic_cast<RigControlRowModel*>(window.rig_control_rows());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->data(model->index(2), model->roleNames().key("status")).toString(),
            QString::fromUtf8(kRigReadyText));
}

}  // namespace
}  // namespace bw
