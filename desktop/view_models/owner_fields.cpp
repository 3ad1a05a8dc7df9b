/*
 * Copies the known-rig list's status, stale flag and refresh permission into the rigs model, then
 * writes the account id and currency texts, both of them empty while no account is known.
 */
#include "desktop/view_models/owner_fields.h"

#include "desktop/texts/qt_text.h"

#include <QString>

#include <string>

namespace bw {

void apply_owner_fields(RigsModel& rigs, const KnownRigList& known) {
  rigs.set_owner_status_text(text_of(known.label));
  rigs.set_owner_status_warning(known.inventory_stale);
  rigs.set_rig_refresh_available(known.refresh_allowed);
  // The account and its currencies show only once an owner read has
  // identified the account.
  rigs.set_mrr_account_id_text(known.account ? text_of(*known.account) : QString());
  std::string currencies;
  if (known.account) {
    for (const KnownCurrency& c : known.currencies) {
      // The separator goes in only once the text holds an entry, so two currencies read "BTC (…) ·
      // LTC (…)" and an empty list leaves the text empty.
      if (!currencies.empty()) currencies += " \u00b7 ";
      currencies += c.code + " (platform " + (c.platform_enabled ? "enabled" : "disabled") + ", account " +
                    (c.account_enabled ? "enabled" : "disabled") + ")";
    }
  }
  rigs.set_account_currencies_text(text_of(currencies));
}

}  // namespace bw
