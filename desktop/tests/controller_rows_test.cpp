// The controller lists: each rig's control sentence and actions, the saved
// operations with the IDs their check sends back and the account they
// belong to, the current session's account, and a model that stays in
// place while nothing changed.
#include "desktop/view_models/controller_rows.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

SharedStatus status_with_rigs() {
  SharedStatus shared;
  // One rig for each control sentence: 101 is controlled, 102 is ready to be taken and 103 has
  // every flag off. The generation of 102 is the largest 64-bit unsigned value, which would be
  // lost in a signed number or a double.
  shared.rig_control_readiness = {
      {"101", 7, 0, true, false, true, true, true},
      {"102", 18446744073709551615u, 0, false, true, false, false, true},
      {"103", 0, 0, false, false, false, false, false},
  };
  shared.saved_controller_operations = {{"101", "req-1", "7", "acct-1"}};
  shared.rig_control_message = "Control of rig 101 renewed.";
  shared.account_verified = true;
  return shared;
}

TEST(ControllerRows, EachRigSaysWhoControlsIt) {
  const auto rows = build_rig_control_rows(status_with_rigs());
  // Asserted rather than expected, since the rows are indexed next. They keep the order of the
  // readiness list.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, QString::fromUtf8(kRigControlledText));
  EXPECT_TRUE(rows[0].can_renew);
  EXPECT_EQ(rows[0].controller_generation, QStringLiteral("7"));
  EXPECT_EQ(rows[1].status, QString::fromUtf8(kRigReadyText));
  // All twenty digits must survive, so the generation reaches the page as text.
  EXPECT_EQ(rows[1].controller_generation, QStringLiteral("18446744073709551615"));
  EXPECT_EQ(rows[2].status, QString::fromUtf8(kRigNotControlledText));
  const auto pending = build_pending_controller_rows(status_with_rigs());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].rig_id, QStringLiteral("101"));
  EXPECT_EQ(pending[0].request_id, QStringLiteral("req-1"));
  EXPECT_EQ(pending[0].account_id, QStringLiteral("acct-1"));
}

TEST(ControllerRows, TheCurrentAccountIsTheSignedInSessionsOnly) {
  struct Case {
    const char* name;
    bool session;
    const char* label;
    const char* shown;
  };
  // The label alone is not enough: "acct-1" without a session shows nothing, and a session with an
  // empty label shows nothing either.
  for (const Case& c : {Case{"signed in", true, "acct-1", "acct-1"}, Case{"no session", false, "acct-1", ""},
                        Case{"session without an account", true, "", ""}}) {
    SCOPED_TRACE(c.name);
    WindowModel window;
    // An old id is put in first, so the empty cases prove that the field is cleared and not merely
    // left untouched.
    window.preparation().set_current_account_id(QStringLiteral("stale"));
    SharedStatus shared = status_with_rigs();
    shared.account_session = c.session;
    shared.account_label = c.label;
    apply_controller_rows(window, shared);
    EXPECT_EQ(window.preparation().current_account_id(), QString::fromUtf8(c.shown));
    auto* pending = dynamic_cast<PendingControllerOperationModel*>(window.history().controller_operation_rows());
    ASSERT_NE(pending, nullptr);
    // The saved operation keeps its own account, "acct-1", in all three cases, also when nobody is
    // signed in. The role is looked up by its name, the way QML reads it.
    EXPECT_EQ(pending->data(pending->index(0), pending->roleNames().key("account_id")).toString(),
              QStringLiteral("acct-1"));
  }
}

TEST(ControllerRows, AnUnchangedListKeepsItsModelAndAChangeReplacesIt) {
  WindowModel window;
  SharedStatus shared = status_with_rigs();
  apply_controller_rows(window, shared);
  QObject* rigs = window.about().rig_control_rows();
  QObject* pending = window.history().controller_operation_rows();
  ASSERT_NE(rigs, nullptr);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(window.about().rig_control_status(), QStringLiteral("Control of rig 101 renewed."));
  EXPECT_TRUE(window.shell().account_connection_verified());
  int installs = 0;
  // Connected after the first apply, so the count starts at zero and takes in only later
  // replacements of the rig list.
  QObject::connect(&window.about(), &AboutModel::rig_control_rowsChanged, [&] { ++installs; });

  // The same status again must leave both model objects in place and send no change signal; a view
  // bound to a new model would build its rows anew.
  apply_controller_rows(window, shared);
  EXPECT_EQ(window.about().rig_control_rows(), rigs);
  EXPECT_EQ(window.history().controller_operation_rows(), pending);
  EXPECT_EQ(installs, 0);

  // Rig 103 goes from not controlled to ready. That replaces the rig model once, while the pending
  // operations, which did not change, keep theirs: each list is compared on its own.
  shared.rig_control_readiness[2].can_acquire = true;  // one flag
  apply_controller_rows(window, shared);
  EXPECT_NE(window.about().rig_control_rows(), rigs);
  EXPECT_EQ(window.history().controller_operation_rows(), pending);
  EXPECT_EQ(installs, 1);
  auto* model = dynamic_cast<RigControlRowModel*>(window.about().rig_control_rows());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->data(model->index(2), model->roleNames().key("status")).toString(),
            QString::fromUtf8(kRigReadyText));
}

TEST(ControllerRows, TheLastControllerSentenceReachesActivityAndAbout) {
  WindowModel window;
  SharedStatus shared = status_with_rigs();
  shared.rig_control_message = "This pending operation changed or was already resolved. Refresh the list.";
  // One sentence from the shared status feeds both pages, so they cannot disagree about the last
  // result.
  apply_controller_rows(window, shared);
  EXPECT_EQ(window.history().controller_recovery_status_text(), QString::fromUtf8(shared.rig_control_message.c_str()));
  EXPECT_EQ(window.about().rig_control_status(), window.history().controller_recovery_status_text());
  // Nothing published yet: no line on either page.
  apply_controller_rows(window, SharedStatus{});
  // An empty status overwrites the earlier sentence, so it does not linger once the worker
  // publishes none.
  EXPECT_TRUE(window.history().controller_recovery_status_text().isEmpty());
}

}  // namespace
}  // namespace bw
