// The clipboard guard of copied secrets, with its wait fired by hand.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>
#include <functional>
#include <vector>

#include "ui/secret_clipboard.h"

namespace bw {
namespace {

// Checks when a copied secret leaves the clipboard: after its wait, or when the guard goes, and
// only while the clipboard still holds it. The guard gets a scheduler that merely records each
// delay and callback in pending_, so a test ends a wait by calling fire() and no real time passes.
// The clipboard is shared by the whole process, which is why SetUp() empties it before each test.
class SecretClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { QGuiApplication::clipboard()->clear(); }

  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
  };
  std::vector<Pending> pending_;
  // Declared after pending_, which the lambda writes to: members are built in order and destroyed
  // in reverse, so the list outlives the guard.
  SecretClipboard guard_{[this](std::chrono::milliseconds delay, std::function<void()> fire) {
    pending_.push_back({delay, std::move(fire)});
  }};

  static QString clipboard_text() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(SecretClipboardTest, CopiesTheSecretAndClearsItAfterThirtySeconds) {
  guard_.copy_secret(QStringLiteral("s3cret-value-0123456789"));
  EXPECT_EQ(clipboard_text(), QStringLiteral("s3cret-value-0123456789"));
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].delay, std::chrono::seconds(30));
  pending_[0].fire();
  EXPECT_TRUE(clipboard_text().isEmpty());
}

TEST_F(SecretClipboardTest, LeavesWhatTheOwnerCopiedSinceAlone) {
  guard_.copy_secret(QStringLiteral("s3cret-value-0123456789"));
  QGuiApplication::clipboard()->setText(QStringLiteral("an address copied later"));
  pending_.at(0).fire();
  EXPECT_EQ(clipboard_text(), QStringLiteral("an address copied later"));
}

TEST_F(SecretClipboardTest, ALaterCopyRestartsTheWait) {
  guard_.copy_secret(QStringLiteral("first-secret-0123456789"));
  guard_.copy_secret(QStringLiteral("second-secret-0123456789"));
  ASSERT_EQ(pending_.size(), 2u);
  pending_[0].fire();  // the first copy's wait is over, but the second copy's is not
  EXPECT_EQ(clipboard_text(), QStringLiteral("second-secret-0123456789"));
  pending_[1].fire();
  EXPECT_TRUE(clipboard_text().isEmpty());
  // The owner copies the same text again by hand after the clear: a stale
  // wait must not take it away.
  QGuiApplication::clipboard()->setText(QStringLiteral("second-secret-0123456789"));
  // Fires a callback that has already run once, while the clipboard holds the very text it was
  // meant for. Comparing texts alone would clear it.
  pending_[1].fire();
  EXPECT_EQ(clipboard_text(), QStringLiteral("second-secret-0123456789"));
}

TEST_F(SecretClipboardTest, ASecretStillHeldLeavesWithTheGuard) {
  {
    // This scheduler drops the callback, so only the guard's destruction at the end of the block
    // can clear the clipboard.
    SecretClipboard leaving{[](std::chrono::milliseconds, std::function<void()>) {}};
    leaving.copy_secret(QStringLiteral("leaving-secret-0123456789"));
    EXPECT_EQ(clipboard_text(), QStringLiteral("leaving-secret-0123456789"));
  }
  EXPECT_TRUE(clipboard_text().isEmpty());
  {
    SecretClipboard leaving{[](std::chrono::milliseconds, std::function<void()>) {}};
    leaving.copy_secret(QStringLiteral("leaving-secret-0123456789"));
    QGuiApplication::clipboard()->setText(QStringLiteral("copied since"));
  }
  EXPECT_EQ(clipboard_text(), QStringLiteral("copied since"));
}

TEST_F(SecretClipboardTest, AnEmptySecretCopiesNothing) {
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  // No wait may be started either, since there is nothing to clear later.
  guard_.copy_secret(QString());
  EXPECT_EQ(clipboard_text(), QStringLiteral("kept"));
  EXPECT_TRUE(pending_.empty());
}

}  // namespace
}  // namespace bw
