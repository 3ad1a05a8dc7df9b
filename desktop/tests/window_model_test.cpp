// The generated window model: defaults from the registry, setters that
// notify only on a change, callbacks that run their installed handler.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QString>
#include <QVariant>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/window_model.h"
#include "desktop/window_names.h"

namespace bw {
namespace {

// The page model that holds a registered name, as the registry places it.
QObject& named_model_of(WindowModel& window, std::string_view name) {
  // entry.model names a property of the window whose value is the page model, so the lookup takes
  // two steps through the meta-object. The std::string copy gives property() the zero-terminated
  // text it needs.
  for (const auto& entry : kWindowNames) {
    if (entry.name != name) continue;
    QObject* model = window.property(std::string(entry.model).c_str()).value<QObject*>();
    if (model != nullptr) return *model;
  }
  // A name without a model records a failure but still hands back a usable reference, so the
  // calling loop goes on to its next case.
  ADD_FAILURE() << "no model holds " << name;
  return window;
}

TEST(WindowModel, StartsWithTheDefaultsOwnersSeeBeforeTheFirstSnapshot) {
  WindowModel m;
  struct Case {
    const char* property;
    QVariant expected;
  };
  const std::vector<Case> cases = {
      {"product_name", QStringLiteral("Velmorant Brackenway")},
      {"selected_tab", QStringLiteral("Settings")},
      {"settings_section", QStringLiteral("API")},
      {"status_text", QStringLiteral("Opening local profile\u2026")},
      {"profile_revision_text", QStringLiteral("\u2014")},
      {"display_currency", QStringLiteral("USD")},
      {"exchange_rate_status", QStringLiteral("Loading display exchange rates\u2026")},
      {"automatic_strategy", QStringLiteral("Balanced")},
      {"policy_min_usd_day", QStringLiteral("0.5")},
      {"economics_provider_min_btc", QStringLiteral("0.000001")},
      {"policy_currency_btc", true},
      {"policy_daily_cap_on", false},
      {"rig_refresh_available", true},
      {"public_connections_choice", 0},
      {"market_listing_scroll_y", 0.0},
      {"version_text", QString()},
  };
  // Reading through the meta-object also catches a misspelt or dropped property: it yields an
  // invalid QVariant, which differs even from the empty string expected of version_text.
  for (const auto& c : cases) {
    EXPECT_EQ(named_model_of(m, c.property).property(c.property), c.expected) << c.property;
  }
}

TEST(WindowModel, WritingAnEqualValueChangesNothing) {
  WindowModel m;
  int notified = 0;
  // The lambda runs inside the setter's emit, on the same thread, so the counter is already up to
  // date when the next check reads it.
  QObject::connect(&m.shell(), &ShellModel::status_textChanged, [&] { ++notified; });
  // This is the text the model starts with, so the write must stay silent. Of the two writes
  // further down, the first differs and the second repeats it, which makes one signal.
  m.shell().set_status_text(QStringLiteral("Opening local profile\u2026"));
  EXPECT_EQ(notified, 0);
  m.shell().set_status_text(QStringLiteral("Profile open."));
  m.shell().set_status_text(QStringLiteral("Profile open."));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(m.shell().status_text(), QStringLiteral("Profile open."));
}

TEST(WindowModel, PropertiesAreWritableThroughTheMetaObjectExceptConstants) {
  WindowModel m;
  EXPECT_TRUE(m.shell().setProperty("worker_busy", true));
  EXPECT_TRUE(m.shell().worker_busy());
  // setProperty returns false for a declared property that cannot be written; the read after it
  // shows that the value stayed.
  EXPECT_FALSE(m.shell().setProperty("product_name", QStringLiteral("Other")));
  EXPECT_EQ(m.shell().product_name(), QStringLiteral("Velmorant Brackenway"));
}

TEST(WindowModel, CallbackWithoutHandlerDoesNothingAndLaterInstallationReplaces) {
  WindowModel m;
  m.rigs().rig_selection_action(QStringLiteral("single"), QStringLiteral("42"), true);  // no handler: nothing

  std::vector<std::string> calls;
  m.rigs().install_rig_selection_action([&](const QString& action, const QString& rig, bool flag) {
    calls.push_back("first " + action.toStdString() + " " + rig.toStdString() + (flag ? " on" : " off"));
  });
  m.rigs().rig_selection_action(QStringLiteral("single"), QStringLiteral("42"), true);
  // The second installation takes the place of the first and does not add to it: the clear call
  // leaves "second clear" and no entry from the first handler.
  m.rigs().install_rig_selection_action(
      [&](const QString& action, const QString&, bool) { calls.push_back("second " + action.toStdString()); });
  m.rigs().rig_selection_action(QStringLiteral("clear"), QString(), false);
  EXPECT_EQ(calls, (std::vector<std::string>{"first single 42 on", "second clear"}));
}

TEST(WindowModel, HandlerThatReplacesItselfFinishesSafely) {
  WindowModel m;
  int first = 0;
  int second = 0;
  // The handler uses its captured reference to first after it has replaced itself, so running the
  // stored handler directly would destroy the closure in use. After the first call first is 1 and
  // second is 0; the next call runs the new handler alone.
  m.settings().install_profile_action([&](const QString&) {
    m.settings().install_profile_action([&](const QString&) { ++second; });
    ++first;  // still runs: the model called a copy of the handler
  });
  m.settings().profile_action(QStringLiteral("open"));
  m.settings().profile_action(QStringLiteral("open"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(WindowModel, CallbacksAreInvokableFromQml) {
  WindowModel m;
  int seen = -1;
  m.market().install_public_connections_chosen([&](int count) { seen = count; });
  // The call goes by name and argument type and returns false when no invokable method matches.
  // Model and test share a thread, so the handler has run before seen is checked.
  ASSERT_TRUE(QMetaObject::invokeMethod(&m.market(), "public_connections_chosen", Q_ARG(int, 3)));
  EXPECT_EQ(seen, 3);
}

// The typed API key and secret never live in the model: it knows only
// whether each field holds something, and the save hands both texts over.
TEST(WindowModel, HoldsNoTextOfTheApiFields) {
  WindowModel m;
  const QMetaObject& settings = *m.settings().metaObject();
  for (const char* name : {"api_key_entered", "api_secret_entered"}) {
    const int index = settings.indexOfProperty(name);
    ASSERT_GE(index, 0) << name;
    EXPECT_EQ(settings.property(index).metaType(), QMetaType::fromType<bool>()) << name;
  }
  for (const QObject* model : m.children()) {
    const QMetaObject& meta = *model->metaObject();
    // Counting from 0 takes in inherited properties as well as the model's own.
    for (int i = 0; i < meta.propertyCount(); ++i) {
      const std::string_view name = meta.property(i).name();
      // Flags such as api_key_entered carry the searched words in their names but are bool, so
      // they are passed over; a QString property with such a name fails the test.
      if (meta.property(i).metaType() != QMetaType::fromType<QString>()) continue;
      EXPECT_EQ(name.find("api_key"), std::string_view::npos) << name;
      EXPECT_EQ(name.find("api_secret"), std::string_view::npos) << name;
    }
  }
  QString key, secret;
  m.settings().install_save_api_credentials([&](const QString& k, const QString& s) {
    key = k;
    secret = s;
  });
  ASSERT_TRUE(QMetaObject::invokeMethod(&m.settings(), "save_api_credentials", Q_ARG(QString, QStringLiteral("k")),
                                        Q_ARG(QString, QStringLiteral("s"))));
  EXPECT_EQ(key, QStringLiteral("k"));
  EXPECT_EQ(secret, QStringLiteral("s"));
}

TEST(WindowNames, AliasesOfOtherPartsResolveToTheCanonicalName) {
  struct Case {
    const char* name;
    const char* canonical;
  };
  for (const auto& c : {Case{"status_notice_text", "status_text"}, Case{"current_page", "selected_tab"},
                        Case{"credential_file_text", "credential_file_choice"}, Case{"command_in_flight", "worker_busy"},
                        Case{"prep_flow_state", "pricing_flow_state"},
                        Case{"market_currency_row_clicked", "public_connections_chosen"},
                        Case{"status_text", "status_text"}}) {
    EXPECT_EQ(canonical_window_name(c.name), std::string_view(c.canonical)) << c.name;
  }
  EXPECT_EQ(canonical_window_name("no_such_name"), std::nullopt);
}

// Starting at methodOffset() leaves out inherited methods, so a name such as deleteLater cannot
// stand in for a missing callback. Names are compared without parameters, because the caller has
// no signature to look up.
bool has_method(const QMetaObject& meta, std::string_view name) {
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    if (meta.method(i).name().toStdString() == name) return true;
  }
  return false;
}

TEST(WindowNames, EveryRegisteredNameIsOnTheModel) {
  WindowModel window;
  for (const auto& entry : kWindowNames) {
    const std::string name(entry.name);
    const QMetaObject& meta = *named_model_of(window, entry.name).metaObject();
    // named_model_of falls back to the window itself, so this rejects a name that no page model
    // holds.
    EXPECT_NE(&meta, &WindowModel::staticMetaObject) << name;
    if (entry.kind == WindowNameKind::Property) {
      EXPECT_GE(meta.indexOfProperty(name.c_str()), 0) << name;
    } else {
      EXPECT_TRUE(has_method(meta, name)) << name;
    }
  }
}

}  // namespace
}  // namespace bw
