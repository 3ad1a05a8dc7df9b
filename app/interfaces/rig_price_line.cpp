/*
 * Writes one price entry as text; a disabled entry returns early, so its price, unit and
 * auto-price flag are left out.
 */
#include "app/interfaces/rig_price_line.h"

#include "core/listing/price_units.h"

namespace bw {

std::string rig_price_line(const RigDetailPrice& entry) {
  if (!entry.enabled) return entry.currency + " disabled";
  std::string line = price_per_day_text(entry.price, entry.currency, entry.unit);
  if (entry.mrr_auto_price) line += " \u00B7 MRR auto price enabled";
  return line;
}

}  // namespace bw
