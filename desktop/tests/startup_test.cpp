// Start-up pieces that need no window: the command line, the URL policy and
// what the storage admission writes into the window.
#include <gtest/gtest.h>

#include <QString>
#include <QUrl>

#include <string>
#include <string_view>
#include <vector>

#include "app/storage/storage_refusal.h"
#include "desktop/startup/startup_arguments.h"
#include "desktop/startup/startup_texts.h"
#include "app/launch/storage_shown.h"
#include "desktop/startup/storage_start.h"
#include "desktop/startup/url_policy.h"
#include "desktop/window_model.h"

namespace bw {
namespace {

// Rows with an empty error must be accepted, the others must fail with exactly the text given. The
// table separates two refusals: a wrong shape (no value after the flag, a third argument, another
// spelling of the flag) and a right shape whose value is no absolute path, as with
// "relative/path", the empty string or a drive-letter path.
TEST(StartupArguments, AcceptsNothingOrProfileWithAnAbsolutePath) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view error;  // empty: accepted
    // On accepted rows an empty value means that no path may be reported at all.
    std::string_view profile;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{"--profile", "/home/owner/app/data/profile"}, "", "/home/owner/app/data/profile"},
      {{"--profile"}, kUnsupportedStartupArgumentsText, ""},
      {{"--profile", "/a", "b"}, kUnsupportedStartupArgumentsText, ""},
      {{"--PROFILE", "/a"}, kUnsupportedStartupArgumentsText, ""},
      {{"-platform", "xcb"}, kUnsupportedStartupArgumentsText, ""},
      {{"--profile", "relative/path"}, kAbsoluteProfilePathText, ""},
      {{"--profile", ""}, kAbsoluteProfilePathText, ""},
      {{"--profile", "C:\\profile"}, kAbsoluteProfilePathText, ""},
  };
  for (const auto& c : cases) {
    const auto read = read_startup_arguments(c.arguments);
    // back() on an empty vector is undefined, so the row without arguments needs a label of its
    // own.
    const std::string label = c.arguments.empty() ? "(none)" : std::string(c.arguments.back());
    if (c.error.empty()) {
      // ASSERT and not EXPECT, because the next lines dereference the result.
      ASSERT_TRUE(read.ok()) << label;
      EXPECT_EQ(read->profile_path.value_or(""), c.profile) << label;
      // value_or("") cannot tell a missing path from an empty one; this line can. For the row
      // without arguments has_value() must be false.
      EXPECT_EQ(read->profile_path.has_value(), !c.profile.empty()) << label;
    } else {
      ASSERT_FALSE(read.ok()) << label;
      EXPECT_EQ(read.error(), c.error) << label;
    }
  }
}

// Resources under qrc: pass, and so does a file: URL inside the Qt module folder, while a picture
// in a home folder does not. Network schemes are refused even for the loopback host.
TEST(WindowUrlPolicy, AdmitsCompiledResourcesAndQtModulesOnly) {
  using Type = QQmlAbstractUrlInterceptor::DataType;
  struct Case {
    const char* url;
    Type type;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"qrc:/qt/qml/Brackenway/Ui/MainWindow.qml", Type::QmlFile, true},
      {"qrc:/qt/qml/Brackenway/Ui/logo.png", Type::UrlString, true},
      {"file:///usr/lib/x86_64-linux-gnu/qt6/qml/QtQuick/qmldir", Type::QmldirFile, true},
      {"https://example.test/x.png", Type::UrlString, false},
      {"http://127.0.0.1:9/MainWindow.qml", Type::QmlFile, false},
      {"file:///home/owner/picture.png", Type::UrlString, false},
      {"ftp://example.test/a.js", Type::JavaScriptFile, false},
  };
  for (const auto& c : cases) {
    const QUrl url(QString::fromLatin1(c.url));
    // The policy answers with a URL: the same one when admitted, an empty one when refused. One
    // comparison therefore covers both outcomes and also catches an admitted URL that was altered.
    EXPECT_EQ(admit_window_url(url, c.type), c.admitted ? url : QUrl()) << c.url;
  }
}

// NeedsRecovery raises only the attention flag, Refused only the migration flag, and the other two
// kinds neither. All four leave the window in recovery-only mode with the canonical launch
// unavailable.
TEST(StorageStart, RefusalShowsItsSentenceAndFlagsByKind) {
  struct Case {
    RefusalKind kind;
    bool migration_needed;
    bool needs_attention;
  };
  for (const auto& c : {Case{RefusalKind::NeedsRecovery, false, true}, Case{RefusalKind::Refused, true, false},
                        Case{RefusalKind::NotWritable, false, false}, Case{RefusalKind::UpdateStaging, false, false}}) {
    // A new model for each row, so that a flag raised by one kind cannot carry over into the next.
    WindowModel window;
    show_storage_refusal(window, storage_refusal_view(make_storage_refusal(c.kind, "Refused here.")));
    // NeedsRecovery alone gets the suffix after its sentence. The suffix is converted with its
    // explicit size, so no terminating null is relied on.
    const QString expected = c.kind == RefusalKind::NeedsRecovery
                                 ? QStringLiteral("Refused here.") + QString::fromUtf8(kNeedsRecoverySuffix.data(),
                                                                                       kNeedsRecoverySuffix.size())
                                 : QStringLiteral("Refused here.");
    EXPECT_EQ(window.shell().status_text(), expected) << static_cast<int>(c.kind);
    EXPECT_EQ(window.settings().migration_needed(), c.migration_needed) << static_cast<int>(c.kind);
    EXPECT_EQ(window.settings().profile_needs_attention(), c.needs_attention) << static_cast<int>(c.kind);
    EXPECT_TRUE(window.settings().storage_recovery_only());
    EXPECT_FALSE(window.settings().canonical_launch_available()) << static_cast<int>(c.kind);
    EXPECT_EQ(window.settings().profile_folder_text(), QString());
  }
}

// Unlike the kinds above, this refusal knows where the storage lives: from "/opt/brackenway" the
// window gets that folder's data and profile paths, and the canonical launch becomes available.
TEST(StorageStart, StorageOfAnotherFolderNamesThatFoldersPaths) {
  WindowModel window;
  show_storage_refusal(window, storage_refusal_view(refuse_canonical_elsewhere("/opt/brackenway")));
  EXPECT_EQ(window.settings().data_folder_text(), QStringLiteral("/opt/brackenway/data"));
  EXPECT_EQ(window.settings().profile_folder_text(), QStringLiteral("/opt/brackenway/data/profile"));
  EXPECT_TRUE(window.shell().status_text().contains(QStringLiteral("/opt/brackenway")));
  EXPECT_TRUE(window.settings().canonical_launch_available());
}

TEST(StorageStart, AdmittedStorageWritesItsPaths) {
  AdmittedLayout layout;
  layout.profile_folder = "/opt/brackenway/data/profile";
  layout.nonce_store_path = "/opt/brackenway/data/authority/provider-nonce.sqlite3";
  WindowModel window;
  // The test sets two paths but expects four texts: the data folder and the backup parent are both
  // the folder directly above the profile.
  show_admitted_storage(window, admitted_storage_view(layout));
  EXPECT_EQ(window.settings().profile_folder_text(), QStringLiteral("/opt/brackenway/data/profile"));
  EXPECT_EQ(window.settings().data_folder_text(), QStringLiteral("/opt/brackenway/data"));
  EXPECT_EQ(window.settings().backup_parent_folder_text(), QStringLiteral("/opt/brackenway/data"));
  EXPECT_EQ(window.settings().request_counter_file_text(),
            QStringLiteral("/opt/brackenway/data/authority/provider-nonce.sqlite3"));
  EXPECT_FALSE(window.settings().migration_needed());  // no earlier location: nothing to import
}

TEST(StorageStart, InvalidUtf8InAPathBecomesTheReplacementCharacter) {
  AdmittedLayout layout;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // c of "ckenway" would become part of the escape.
  layout.profile_folder = "/opt/br\xff" "ckenway/data/profile";
  WindowModel window;
  show_admitted_storage(window, admitted_storage_view(layout));
  // The single bad byte turns into one U+FFFD and the text on both sides of it survives.
  EXPECT_EQ(window.settings().profile_folder_text(), QStringLiteral("/opt/br\uFFFDckenway/data/profile"));
}

}  // namespace
}  // namespace bw
