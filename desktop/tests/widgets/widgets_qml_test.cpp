// Qt Quick Test runner of the shared widgets, offscreen with the software
// renderer and the window's pinned font.
#include <QFont>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQml/qqml.h>
#include <QtQuickTest/quicktest.h>

#include "desktop/window_model.h"

Q_IMPORT_QML_PLUGIN(Brackenway_UiPlugin)

namespace {

// The pages take typed page models, which only the window makes: a QML test
// makes one of each model its page takes under these names, and shadows its
// properties and calls with its stand-in's.
void register_model_stand_ins() {
  constexpr const char* kUri = "Brackenway.Ui.StandIns";
  qmlRegisterType<bw::ShellModel>(kUri, 1, 0, "ShellModelStandIn");
  qmlRegisterType<bw::RigsModel>(kUri, 1, 0, "RigsModelStandIn");
  qmlRegisterType<bw::RentalsModel>(kUri, 1, 0, "RentalsModelStandIn");
  qmlRegisterType<bw::MarketModel>(kUri, 1, 0, "MarketModelStandIn");
  qmlRegisterType<bw::PricingModel>(kUri, 1, 0, "PricingModelStandIn");
  qmlRegisterType<bw::PolicyModel>(kUri, 1, 0, "PolicyModelStandIn");
  qmlRegisterType<bw::PreparationModel>(kUri, 1, 0, "PreparationModelStandIn");
  qmlRegisterType<bw::HistoryModel>(kUri, 1, 0, "HistoryModelStandIn");
  qmlRegisterType<bw::SettingsModel>(kUri, 1, 0, "SettingsModelStandIn");
  qmlRegisterType<bw::HelpModel>(kUri, 1, 0, "HelpModelStandIn");
  qmlRegisterType<bw::AboutModel>(kUri, 1, 0, "AboutModelStandIn");
}

}  // namespace

class WidgetTestSetup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    register_model_stand_ins();
  }
};

QUICK_TEST_MAIN_WITH_SETUP(widgets, WidgetTestSetup)

#include "widgets_qml_test.moc"
