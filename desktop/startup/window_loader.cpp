#include "desktop/startup/window_loader.h"

#include <QFont>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlextensionplugin.h>

#include "desktop/startup/enabled_state_accessibility.h"

Q_IMPORT_QML_PLUGIN(Brackenway_UiPlugin)

namespace bw {

LoadedWindow load_main_window(WindowModel& model) {
  // The window's font, pinned to one that the package list installs, so that
  // the window looks the same on every machine.
  QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
  install_enabled_state_accessibility();
  LoadedWindow loaded;
  loaded.url_policy = std::make_unique<WindowUrlPolicy>();
  loaded.engine = std::make_unique<QQmlApplicationEngine>();
  // The compiled module sits under this prefix; Qt 6.4 does not search it by itself.
  loaded.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  loaded.engine->addUrlInterceptor(loaded.url_policy.get());
  loaded.engine->setInitialProperties({{QStringLiteral("m"), QVariant::fromValue(&model)}});
  loaded.engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Brackenway/Ui/MainWindow.qml")));
  const auto roots = loaded.engine->rootObjects();
  if (!roots.isEmpty()) loaded.window = qobject_cast<QQuickWindow*>(roots.first());
  install_enabled_state_accessibility();
  return loaded;
}

}  // namespace bw
