#pragma once
// Loads the window's QML for a model: the compiled module, the URL policy,
// the model handed in as the window's one required property. Used by the
// program and by the window tests alike.

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "desktop/startup/url_policy.h"
#include "desktop/window_model.h"

namespace bw {

// The product logo in the window's module resources: the window icon and
// the sidebar's picture.
inline constexpr const char* kProductLogoResource = ":/qt/qml/Brackenway/Ui/assets/logo.png";

struct LoadedWindow {
  // The policy outlives the engine that refers to it.
  std::unique_ptr<WindowUrlPolicy> url_policy;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;  // owned by the engine; null when loading failed
};

// Needs a QGuiApplication. The model must outlive the result.
LoadedWindow load_main_window(WindowModel& model);

}  // namespace bw
