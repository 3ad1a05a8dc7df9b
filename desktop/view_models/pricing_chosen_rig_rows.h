#pragma once
// The chosen-rig cards of the guided flow and the policy form: one row per
// rig the owner may choose, whether it is chosen and whether it is ready for
// a signed snapshot, with the card's label and its pricing line. The window
// holds them in `pricing_rig_choices_b`.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include "desktop/view_models/row_list_model.h"

namespace bw {

struct PricingChosenRigRow {
  QString rig_id;
  bool eligible = false;
  bool selected = false;
  QString label;    // "<name> · Rig <id> · Selected|Not selected"
  QString pricing;  // the rig's automatic-pricing line

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const PricingChosenRigRow&, const PricingChosenRigRow&) = default;
};
using PricingChosenRigModel = RowListModel<PricingChosenRigRow>;

}  // namespace bw
