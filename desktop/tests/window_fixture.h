#pragma once
// The real main window, shown and exposed, over a model the test drives;
// pages are reached through their slots once the tab selection made them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "item_lookup.h"

namespace bw::testing {

class ShownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded_ = load_main_window(model_);
    ASSERT_NE(loaded_.window, nullptr);
    loaded_.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));
  }
  // The page instance in a slot, or null when the slot holds none.
  QQuickItem* page(const char* name) {
    QQuickItem* slot = find_item(loaded_.window->contentItem(), QStringLiteral("slot ") + QString::fromLatin1(name));
    return slot == nullptr ? nullptr : slot->property("item").value<QQuickItem*>();
  }
  void show(const char* tab) {
    model_.shell().set_selected_tab(QString::fromLatin1(tab));
    QCoreApplication::processEvents();
  }

  WindowModel model_;
  LoadedWindow loaded_;
};

}  // namespace bw::testing
