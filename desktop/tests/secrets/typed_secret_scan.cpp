// No freed heap block of the window's thread holds the typed API key or
// secret, nor any 12 bytes of them (as typed bytes or as the UTF-16 of a
// text field): the owner types both into the real Settings fields, key by
// key, and presses the save button; the handler takes both texts and the
// fields are wiped and emptied; then the page, the window and the QML
// engine go. Every block freed on the GUI thread meanwhile is searched
// (testing/freed_search/); the worker is a detached stand-in, whose side
// runs on this thread too.
//
// A control proves the search would see the fault it guards against: a
// copy of the field's text taken at every keystroke, as a binding of the
// field to the window model takes it, is found.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <cstddef>
#include <random>
#include <string_view>
#include <variant>

#include "desktop/startup/window_loader.h"
#include "desktop/window_model.h"
#include "desktop/workspace/window_handlers.h"
#include "desktop/workspace/workspace_cells.h"
#include "testing/freed_search/freed_block_search.h"
#include "testing/worker_driver/detached_worker.h"
#include "testing/fake_clock.h"
#include "../item_lookup.h"

namespace bw {
namespace {

namespace search = bw::testing::freed_search;
using bw::testing::find_item;

// Random for every run, and in static storage: no copy of them is on the
// heap but those the window makes.
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kSecretLength = 40;
char g_key[kKeyLength];
char g_secret[kSecretLength];

void fill_random(char* out, std::size_t size) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  for (std::size_t i = 0; i < size; ++i) out[i] = kAlphabet[device() % kAlphabet.size()];
}

class TypedSecretScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!search::heap_is_searched()) GTEST_SKIP() << "a sanitizer owns malloc and free";
    search::prime_backtraces();
    fill_random(g_key, kKeyLength);
    fill_random(g_secret, kSecretLength);
    search::reset_needles();
    ASSERT_TRUE(search::add_text_and_windows(key()));
    ASSERT_TRUE(search::add_text_and_windows(secret()));
    workspace_.worker.put(std::move(detached_.handle));
    auto* worker = static_cast<DetachedWorker*>(workspace_.worker.borrow().worker());
    ASSERT_NE(worker, nullptr);
    worker->held_snapshot().profile_generation = 7;
    install_window_handlers(model_, workspace_, WindowHandlerSettings{});
    model_.shell().set_profile_open(true);
  }

  static std::string_view key() { return {g_key, kKeyLength}; }
  static std::string_view secret() { return {g_secret, kSecretLength}; }

  QQuickItem* item(const char* name) { return find_item(loaded_.window->contentItem(), QString::fromLatin1(name)); }

  void show_window() {
    loaded_ = load_main_window(model_);
    ASSERT_NE(loaded_.window, nullptr);
    loaded_.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded_.window));
  }

  QQuickItem* input_of(const char* field) {
    QQuickItem* outer = item(field);
    return outer == nullptr ? nullptr : find_item(outer, QStringLiteral("input"));
  }

  // One key press per character, into the field's own text input.
  void type_into(const char* field, std::string_view text) {
    QQuickItem* input = input_of(field);
    ASSERT_NE(input, nullptr) << field;
    input->forceActiveFocus();
    for (const char c : text) QTest::keyClick(loaded_.window, c);
  }

  void click(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_NE(target, nullptr) << name;
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(loaded_.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // The page, the window and the engine let go of everything they held.
  void close_window() {
    model_.shell().set_selected_tab(QStringLiteral("Help"));
    QCoreApplication::processEvents();
    loaded_.engine->collectGarbage();
    loaded_ = LoadedWindow{};
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  testing::FakeClock clock_;
  DetachedHandle detached_ = make_detached_handle("/data/brackenway/profile", clock_);
  Workspace workspace_;
  WindowModel model_;
  LoadedWindow loaded_;
};

TEST_F(TypedSecretScan, TypingAndSavingLeaveNoPartOfTheKeyOrSecretInFreedMemory) {
  {
    const search::SearchThisThread searching;
    show_window();
    type_into("api key", key());
    type_into("api secret", secret());
    EXPECT_EQ(input_of("api key")->property("length").toInt(), static_cast<int>(kKeyLength));
    EXPECT_TRUE(model_.settings().api_key_entered() && model_.settings().api_secret_entered());
    click("save credentials");

    auto received = detached_.commands.try_receive();
    ASSERT_TRUE(received.value.has_value()) << model_.shell().status_text().toStdString();
    auto* save = std::get_if<SaveCredentials>(&received.value->command);
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->api_key.view() == key());
    EXPECT_TRUE(save->api_secret.view() == secret());
    EXPECT_EQ(save->profile_generation, 7U);
    received = {};  // the worker's copies wipe themselves

    EXPECT_FALSE(model_.settings().api_key_entered());
    EXPECT_FALSE(model_.settings().api_secret_entered());
    EXPECT_EQ(input_of("api key")->property("length").toInt(), 0);
    EXPECT_EQ(input_of("api secret")->property("length").toInt(), 0);
    close_window();
  }
  EXPECT_EQ(search::hits(), 0U) << search::hit_report();
  EXPECT_GT(search::searched(), 1000U);
}

// A secret typed and left on the page when the owner goes elsewhere is
// wiped before Qt frees it.
TEST_F(TypedSecretScan, ASecretLeftOnThePageIsWipedWhenThePageGoes) {
  {
    const search::SearchThisThread searching;
    show_window();
    type_into("api key", key());
    type_into("api secret", secret());
    close_window();
  }
  EXPECT_EQ(search::hits(), 0U) << search::hit_report();
}

TEST_F(TypedSecretScan, ACopyTakenAtEveryKeystrokeIsFound) {
  {
    const search::SearchThisThread searching;
    show_window();
    QQuickItem* input = input_of("api key");
    ASSERT_NE(input, nullptr);
    // What a binding of the field to a window property does: it keeps the
    // text of every keystroke, so the next one cannot grow it in place.
    QString held;
    input->forceActiveFocus();
    for (const char c : key()) {
      QTest::keyClick(loaded_.window, c);
      held = input->property("text").toString();
    }
    held = QString();
    input->setProperty("text", QString());
    close_window();
  }
  EXPECT_GT(search::hits(), 0U) << "the search finds the copies a binding leaves";
}

}  // namespace
}  // namespace bw
