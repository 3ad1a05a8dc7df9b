// Qt Quick Test runner of the shared widgets, offscreen with the software
// renderer and the window's pinned font.
#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Brackenway_UiPlugin)

class WidgetTestSetup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
  }
  void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

QUICK_TEST_MAIN_WITH_SETUP(widgets, WidgetTestSetup)

#include "widgets_qml_test.moc"
