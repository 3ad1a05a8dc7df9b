/*
 * Registers C++ model classes with QML from the outside, through one empty struct per class. Each
 * struct carries only registration macros: the foreign macro points at the real class in `bw`, and
 * the named element sets the name QML uses for it. The structs hold no data and no model refers to
 * them.
 */
#pragma once
// Makes the application's window model and its page models typed QML elements,
// so that the window's QML binds to checked properties (`required property
// WindowModel m` in the window, `required property PricingModel pricing_model`
// and the like in its pages and components).

#include <QObject>
#include <QtQml/qqml.h>

#include "desktop/window_model.h"

// Q_GADGET gives the struct the meta-object that the registration macros attach to, without
// deriving from QObject. Uncreatable means QML may use the type for properties but fails with the
// given message if it tries to instantiate it.
struct WindowModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::WindowModel)
  QML_NAMED_ELEMENT(WindowModel)
  QML_UNCREATABLE("The application makes the one window model.")
};

// The QML name is given explicitly because a plain QML_ELEMENT would take the struct's own name,
// ShellModelForeign.
struct ShellModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::ShellModel)
  QML_NAMED_ELEMENT(ShellModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct RigsModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::RigsModel)
  QML_NAMED_ELEMENT(RigsModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct RentalsModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::RentalsModel)
  QML_NAMED_ELEMENT(RentalsModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct MarketModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::MarketModel)
  QML_NAMED_ELEMENT(MarketModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct PricingModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::PricingModel)
  QML_NAMED_ELEMENT(PricingModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct PolicyModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::PolicyModel)
  QML_NAMED_ELEMENT(PolicyModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct PreparationModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::PreparationModel)
  QML_NAMED_ELEMENT(PreparationModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct HistoryModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::HistoryModel)
  QML_NAMED_ELEMENT(HistoryModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct SettingsModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::SettingsModel)
  QML_NAMED_ELEMENT(SettingsModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

struct HelpModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::HelpModel)
  QML_NAMED_ELEMENT(HelpModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};

// Renaming the element here would break every QML property declared with the type AboutModel, as
// the name is matched as text.
struct AboutModelForeign {
  Q_GADGET
  QML_FOREIGN(bw::AboutModel)
  QML_NAMED_ELEMENT(AboutModel)
  QML_UNCREATABLE("The window model holds one of each page model.")
};
