// The owner-account lines, the observation block and the rental-extension
// Review area: the account shows only once an owner read named it, a stale
// inventory turns the status line amber, the snapshot's age never goes
// negative, and a review that went away clears the page's flag.
#include "desktop/view_models/owner_fields.h"

#include <gtest/gtest.h>

#include "app/worker/sign_in_command.h"
#include "desktop/view_models/extension_review_fields.h"
#include "desktop/view_models/observation_fields.h"

namespace bw {
namespace {

// Runs the same window through two states, before and after an owner read, so it also covers a
// change of values in a model that is already filled.
TEST(OwnerFields, TheAccountLineWaitsForTheOwnerRead) {
  WindowModel window;
  KnownRigList known;
  known.label = "Save and validate MiningRigRentals credentials to load owned rigs.";
  known.refresh_allowed = true;
  // No account is set yet: the label still reaches the status line and refreshing follows its own
  // flag, so neither depends on a known account.
  apply_owner_fields(window.rigs(), known);
  EXPECT_EQ(window.rigs().owner_status_text(), QString::fromStdString(known.label));
  EXPECT_TRUE(window.rigs().mrr_account_id_text().isEmpty());
  EXPECT_TRUE(window.rigs().rig_refresh_available());
  EXPECT_FALSE(window.rigs().owner_status_warning());

  // All three inputs change at once. The label is left alone, so the amber warning comes from the
  // stale inventory and not from a different sentence.
  known.account = "owner-77";
  known.inventory_stale = true;
  known.refresh_allowed = false;
  apply_owner_fields(window.rigs(), known);
  EXPECT_EQ(window.rigs().mrr_account_id_text(), QStringLiteral("owner-77"));
  EXPECT_TRUE(window.rigs().owner_status_warning());
  EXPECT_FALSE(window.rigs().rig_refresh_available());
}

}  // namespace
}  // namespace bw


namespace bw {
namespace {

// Goes through three steps on one window: a review arrives, the page raises its own flag, and the
// review disappears. The order matters, because the flag can only be seen to clear after it was
// raised.
TEST(ExtensionReviewFields, AReviewThatWentAwayClearsThePreparedFlag) {
  WindowModel window;
  SharedStatus shared;
  // The first, second and fourth values come back below as the request id, the rig id and the
  // summary; the status message travels separately in the shared status.
  shared.extension_review = ExtensionReview{"review-1", "42", "rental-9", "Prepared signed review \u00b7 rig 42", 0, 30};
  shared.extension_review_message = "Signed Prepared review saved locally.";
  apply_extension_review(window.rigs(), shared);
  EXPECT_EQ(window.rigs().extension_review_request_id(), QStringLiteral("review-1"));
  EXPECT_EQ(window.rigs().extension_review_rig_id(), QStringLiteral("42"));
  EXPECT_EQ(window.rigs().extension_review_summary(), QStringLiteral("Prepared signed review \u00b7 rig 42"));
  EXPECT_EQ(window.rigs().extension_review_text(), QStringLiteral("Signed Prepared review saved locally."));

  window.rigs().set_extension_review_ready(true);  // the page's own flag
  // The same review applied again must leave a raised flag alone, otherwise each status update
  // would undo what the page had set.
  apply_extension_review(window.rigs(), shared);
  EXPECT_TRUE(window.rigs().extension_review_ready()) << "only cleared here, never set";

  // Only the review is removed and the message stays, so the flag must follow the review's
  // presence and not the text beside it.
  shared.extension_review.reset();
  apply_extension_review(window.rigs(), shared);
  EXPECT_TRUE(window.rigs().extension_review_request_id().isEmpty());
  EXPECT_FALSE(window.rigs().extension_review_ready());
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// The third argument is the current time in seconds, passed in by the caller, which lets each step
// pick an exact age without waiting on a real clock.
TEST(ObservationFields, TheSnapshotLineSaysHowOldItIs) {
  WindowModel window;
  SharedStatus shared;
  shared.observation_message = "Verify your rigs and acquire control to read current listing prices and rental status.";
  apply_observation_fields(window.rigs(), shared, 1000);
  EXPECT_EQ(window.rigs().verification_guidance(), QString::fromStdString(shared.observation_message));
  EXPECT_TRUE(window.rigs().observation_snapshot_line().isEmpty()) << "no observation yet";
  EXPECT_FALSE(window.rigs().observation_verified()) << "never fresh before it was checked";

  // At time 1000 the snapshot is 1000 - 970 = 30 seconds old and 90 seconds short of its end at
  // 1090, so with the fresh flag it counts as verified.
  shared.observed_from = 970;
  shared.valid_until = 1090;
  shared.observation_fresh = true;
  apply_observation_fields(window.rigs(), shared, 1000);
  EXPECT_EQ(window.rigs().observation_snapshot_line(),
            QStringLiteral("Verified snapshot \u00b7 received 30 seconds ago"));
  EXPECT_TRUE(window.rigs().observation_verified());

  // A fresh flag kept past the snapshot's validity (a saved extension review
  // keeps it) or without one does not make the snapshot verified.
  apply_observation_fields(window.rigs(), shared, 1090);
  // The end is exclusive: at exactly 1090 the snapshot is no longer verified although its flag is
  // still set. Its age is 1090 - 970 = 120 seconds, shown as 2 minutes.
  EXPECT_FALSE(window.rigs().observation_verified());
  EXPECT_EQ(window.rigs().observation_snapshot_line(),
            QStringLiteral("Last known \u2014 refresh required \u00b7 received 2 minutes ago"));
  // Time 1000 was verified a moment ago with the same flag; taking away the end time alone is
  // enough to lose that.
  shared.valid_until.reset();
  apply_observation_fields(window.rigs(), shared, 1000);
  EXPECT_FALSE(window.rigs().observation_verified());
  shared.valid_until = 1090;

  // 463 seconds are 7 minutes and 43 seconds, and the line says 7: minutes are rounded down, not
  // to the nearest.
  apply_observation_fields(window.rigs(), shared, 970 + 463);
  EXPECT_EQ(window.rigs().observation_snapshot_line(),
            QStringLiteral("Last known \u2014 refresh required \u00b7 received 7 minutes ago"));

  shared.observation_fresh = false;
  // The plain difference would be 900 - 970 = -70, which is shown as 0. Time 900 lies before the
  // end at 1090, so here the cleared flag alone makes the line say "Last known".
  apply_observation_fields(window.rigs(), shared, 900);  // the clock moved back
  EXPECT_EQ(window.rigs().observation_snapshot_line(),
            QStringLiteral("Last known \u2014 refresh required \u00b7 received 0 seconds ago"));
}

}  // namespace
}  // namespace bw

#include "app/interfaces/no_profile_views.h"
#include "desktop/view_models/account_session_fields.h"

namespace bw {
namespace {

TEST(AccountSessionFields, TheSessionStateFollowsTheSharedStatus) {
  struct Case {
    bool session;
    std::string label;
    bool verified;
    const char* sentence;
  };
  // The session flag decides first, then the label adds the account's name if there is one, then
  // the verified flag picks the ending. The last row has an empty label and must not leave a gap
  // where the name would stand.
  const Case cases[] = {
      {false, "", false, "Not signed in."},
      {false, "acct-7", true, "Not signed in."},  // an ended session's label is not an account shown as signed in
      {true, "acct-7", false,
       "Signed in as account acct-7. The account connection is not verified yet; pricing stays paused until it is."},
      {true, "acct-7", true, "Signed in as account acct-7. The account connection is verified."},
      {true, "", true, "Signed in. The account connection is verified."},
  };
  for (const Case& c : cases) {
    SharedStatus shared;
    shared.account_session = c.session;
    shared.account_label = c.label;
    shared.account_verified = c.verified;
    // A new window for each case, so no text or flag left by the case before can make this one
    // pass.
    WindowModel window;
    apply_account_session_fields(window.settings(), shared);
    EXPECT_EQ(window.settings().account_session_text(), QString::fromUtf8(c.sentence)) << c.sentence;
    EXPECT_EQ(window.settings().account_signed_in(), c.session) << c.sentence;
  }
}

// The no-profile view brings its own status sentence, which must not appear as the detail;
// replacing only that sentence in the same view makes the detail appear, so it is the text that
// decides.
TEST(AccountSessionFields, TheDetailIsTheAccountSentenceButNeverAskForAProfile) {
  SharedStatus shared = build_no_profile_account_view();
  WindowModel window;
  apply_account_session_fields(window.settings(), shared);
  EXPECT_TRUE(window.settings().account_session_detail().isEmpty()) << "the page stands over an open profile";
  shared.status_text = "The server ended or is transferring this session. Sign in again when ready.";
  apply_account_session_fields(window.settings(), shared);
  EXPECT_EQ(window.settings().account_session_detail(), QString::fromStdString(shared.status_text));
}

// The status line and the session line under Sign in never disagree: the
// sign-in's "being checked" gives way once the check verified the session,
// and only that sentence does.
TEST(AccountSessionFields, TheStatusLineSaysTheSessionIsVerifiedOnceItIs) {
  // Built from the worker's own constant with its length, so the cases compare against the exact
  // sentence and follow any rewording of it.
  const QString signed_in = QString::fromUtf8(kSignedInText.data(), static_cast<qsizetype>(kSignedInText.size()));
  const QString other = QStringLiteral("Owned rigs refreshed.");
  struct Case {
    QString shown;
    bool session, verified;
    QString after;
  };
  // Only the second row changes: it needs the sign-in sentence, a session and a verified account
  // together. Each other row lacks one of these and must keep its text.
  const Case cases[] = {
      {signed_in, true, false, signed_in},
      {signed_in, true, true, QString::fromUtf8(kSignedInVerifiedText)},
      {signed_in, false, true, signed_in},
      {other, true, true, other},
  };
  for (const Case& c : cases) {
    SharedStatus shared;
    shared.account_session = c.session;
    shared.account_verified = c.verified;
    WindowModel window;
    // The sentence must be in the shell before the call below, which decides by what the status
    // line already shows.
    window.shell().set_status_text(c.shown);
    agree_sign_in_status(window.shell(), shared);
    apply_account_session_fields(window.settings(), shared);
    EXPECT_EQ(window.shell().status_text(), c.after) << c.shown.toStdString() << " " << c.verified;
    // Compares only the ending, which is the same with or without an account name in the sentence.
    if (c.session && c.verified) {
      EXPECT_TRUE(window.settings().account_session_text().endsWith(QStringLiteral("The account connection is verified.")));
    }
  }
}

}  // namespace
}  // namespace bw
