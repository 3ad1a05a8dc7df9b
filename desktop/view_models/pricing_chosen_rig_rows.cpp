/*
 * Exposes a chosen-rig card to Qt views by role: a number added to Qt::UserRole in role_names()
 * must select the same member in field(), or a view shows the wrong value.
 */
#include "desktop/view_models/pricing_chosen_rig_rows.h"

namespace bw {

QHash<int, QByteArray> PricingChosenRigRow::role_names() {
  return {{Qt::UserRole + 1, "rig_id"},
          {Qt::UserRole + 2, "eligible"},
          {Qt::UserRole + 3, "selected"},
          {Qt::UserRole + 4, "label"},
          {Qt::UserRole + 5, "pricing"}};
}

QVariant PricingChosenRigRow::field(int role) const {
  switch (role - Qt::UserRole) {
    case 1:
      return rig_id;
    case 2:
      return eligible;
    case 3:
      return selected;
    case 4:
      return label;
    case 5:
      return pricing;
    default:
      return {};
  }
}

}  // namespace bw
