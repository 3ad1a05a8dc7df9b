#pragma once
// Makes the application's WindowModel a typed QML element, so that the
// window's QML binds to checked properties (`required property WindowModel m`).

#include <QObject>
#include <QtQml/qqml.h>

#include "desktop/window_model.h"

struct WindowModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::WindowModel)
  QML_NAMED_ELEMENT(WindowModel)
  QML_UNCREATABLE("The application makes the one window model.")
};
