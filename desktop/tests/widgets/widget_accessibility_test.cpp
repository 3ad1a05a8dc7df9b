// What assistive technology sees of the widgets and of the whole window:
// every button has a name, and no node ever holds a planted secret, whether
// the secret field is masked or revealed.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QByteArray>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "../accessible_walk.h"
#include "../item_lookup.h"

namespace bw {
namespace {

// Walks the accessibility tree as a screen reader would and looks for a planted secret in each
// node, first for a single secret field and then for the main window on each of its tabs. The same
// planted text also serves the clipboard checks, where the copy button must deliver it and the
// keys must not. The file has its own main(), which sets up the platform and the renderer before
// any window exists.
const QString kPlanted = QStringLiteral("PLANTED-secret-7f3a9c1e55");

using bw::testing::find_item;
using bw::testing::holds;
using bw::testing::walk;

// Builds a small window around one SecretField from inline QML and plants the secret in it, so
// each test starts with a filled field.
class SecretFieldAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine_);
    component.setData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Window\nimport Brackenway.Ui\n"
                                        "Window { width: 400; height: 100; visible: true\n"
                                        "  SecretField { objectName: 'secret'; width: 360; height: 42; "
                                        "label: 'API secret' } }"),
                      QUrl(QStringLiteral("qrc:/secret_test.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    // The window must be on show before the tests walk its tree or send it keys.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    field_ = find_item(window_->contentItem(), QStringLiteral("secret"));
    ASSERT_NE(field_, nullptr);
    field_->setProperty("text", kPlanted);
  }

  // Declared before window_, so it is destroyed after the window that was created with it.
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  // Not owned here: the item belongs to the window and must not be used after it.
  QQuickItem* field_ = nullptr;
};

TEST_F(SecretFieldAccessibility, NoNodeHoldsTheSecretMaskedOrRevealed) {
  // Masked comes first and revealed second on the same field, so the switch between them is
  // covered too.
  for (const bool revealed : {false, true}) {
    field_->setProperty("revealed", revealed);
    QCoreApplication::processEvents();
    int inputs = 0;
    QStringList buttons;
    walk(QAccessible::queryAccessibleInterface(window_.get()), [&](QAccessibleInterface* node) {
      EXPECT_FALSE(holds(node, kPlanted)) << "revealed " << revealed << " role " << node->role();
      if (node->role() == QAccessible::EditableText) {
        ++inputs;
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("API secret"));
        EXPECT_TRUE(node->text(QAccessible::Value).isEmpty());
      }
      if (node->role() == QAccessible::Button) buttons << node->text(QAccessible::Name);
    });
    // The counts show that the walk did reach the field; an empty tree would pass the check for
    // the secret without proving anything.
    EXPECT_EQ(inputs, 1) << "revealed " << revealed;
    const QString eye = revealed ? QStringLiteral("Hide API secret") : QStringLiteral("Show API secret");
    EXPECT_EQ(buttons, (QStringList{eye, QStringLiteral("Copy API secret")}));
  }
}

// Qt 6.4 reports no disabled state for QML items, so the copy button's
// inertness is checked through its default action and the clipboard.
TEST_F(SecretFieldAccessibility, CopyActionCopiesOnlyWhileThereIsText) {
  const auto press_copy = [&] {
    // Records that the button was found. Without it, a walk that meets no such button would leave
    // the clipboard at its old text and look like a correct refusal.
    bool pressed = false;
    walk(QAccessible::queryAccessibleInterface(window_.get()), [&](QAccessibleInterface* node) {
      if (node->text(QAccessible::Name) != QStringLiteral("Copy API secret")) return;
      QAccessibleActionInterface* actions = node->actionInterface();
      ASSERT_NE(actions, nullptr);
      if (actions != nullptr) actions->doAction(QAccessibleActionInterface::pressAction());
      pressed = true;
    });
    EXPECT_TRUE(pressed);
  };
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  // Three states are tried in turn: no text, text, and text in a disabled field. Known text is put
  // on the clipboard before each press that must copy nothing, so an unwanted copy would show.
  field_->setProperty("text", QString());
  press_copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
  field_->setProperty("text", kPlanted);
  press_copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kPlanted);  // the clear text, though masked
  field_->setProperty("enabled", false);
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  press_copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

// The copy button is the one road to the clipboard: the field's own copy
// and cut keys do nothing, even while the secret is shown in clear.
TEST_F(SecretFieldAccessibility, CopyAndCutKeysOfTheFieldCopyNothing) {
  field_->setProperty("revealed", true);
  QQuickItem* input = find_item(field_, QStringLiteral("input"));
  ASSERT_NE(input, nullptr);
  // The key presses go to the item with the focus, so the inner input needs it before they are
  // sent.
  input->forceActiveFocus();
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(window_.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
  // Cut must not remove the text either, even though all of it was selected.
  EXPECT_EQ(field_->property("text").toString(), kPlanted);
}

// The whole window with secrets planted in the credential inputs.
TEST(WindowAccessibility, EveryButtonIsNamedAndNoNodeHoldsAPlantedSecret) {
  WindowModel model;
  LoadedWindow loaded = load_main_window(model);
  ASSERT_NE(loaded.window, nullptr);
  loaded.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.window));
  // The window opens on Settings: the secrets go into its two fields.
  for (const char* name : {"api key", "api secret"}) {
    QQuickItem* field = find_item(loaded.window->contentItem(), QString::fromLatin1(name));
    ASSERT_NE(field, nullptr) << name;
    field->setProperty("text", kPlanted);
  }
  // The secrets stay planted while the tabs change, so a page that repeats them anywhere in its
  // tree is found.
  for (const char* tab : {"Settings", "Overview", "Market", "Pricing", "History", "Activity", "Help", "About"}) {
    model.shell().set_selected_tab(QString::fromLatin1(tab));
    QCoreApplication::processEvents();
    int buttons = 0;
    walk(QAccessible::queryAccessibleInterface(loaded.window), [&](QAccessibleInterface* node) {
      EXPECT_FALSE(holds(node, kPlanted)) << tab;
      if (node->role() != QAccessible::Button) return;
      ++buttons;
      EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << tab;
    });
    // A lower bound, so that a page whose tree was not built cannot pass with no buttons to check.
    EXPECT_GE(buttons, 9) << tab;
  }
}

}  // namespace
}  // namespace bw

int main(int argc, char** argv) {
  // Set before the application object is built, because Qt picks its platform plugin there. A
  // platform chosen in the environment is kept, so the tests can also be watched on a real screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt Quick needs this choice before the first window is created; the software renderer works
  // without a graphics card.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
