#include "desktop/view_models/owner_fields.h"

#include <QString>

namespace bw {
namespace {

QString text_of(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void apply_owner_fields(WindowModel& window, const KnownRigList& known) {
  window.set_owner_status_text(text_of(known.label));
  window.set_owner_status_warning(known.inventory_stale);
  window.set_rig_refresh_available(known.refresh_allowed);
  // The known-rig list names no currency records yet, so the currency line
  // stays empty even with an account.
  window.set_mrr_account_id_text(known.account ? text_of(*known.account) : QString());
  window.set_account_currencies_text(QString());
}

}  // namespace bw
